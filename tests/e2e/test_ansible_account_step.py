"""The role's account step on one machine: a password the program's prompt would take as
keys refused before anything is sent, the prediction of check mode what the program writes
into config.json, and the diff of config.json escaped as the program shows text."""

from __future__ import annotations

import json

import pytest

from account_dialogue import DOCKER_HUB_MIRROR
from ansible_controller import (
    ACCOUNT, AUTH, CLIENT_FILE, PASSWORD, play_on_host, role_docker_module,
)
from mirror_fixtures import docker_host
from throwaway_host import ZORVO
from token_server import TOKEN_PATH, TokenServer


# The account module's whole result, its diff included, as a task registers it.
ACCOUNT_PLAY = """\
- hosts: localhost
  connection: local
  gather_facts: false
  vars_files: [/opt/zorvo-test/vars.json]
  tasks:
    - zorvo_helper_account:
        account: "{{ account }}"
        password: "{{ password }}"
        program: "{{ program }}"
        overwrite: "{{ overwrite | default(true) }}"
        registries: "{{ registries | default({}) }}"
      register: result
      ignore_errors: true
    - copy:
        content: "{{ result | to_json }}"
        dest: /opt/zorvo-test/result.json
      check_mode: false
"""


def account_module(host, variables: dict, *extra: str) -> tuple[int, str, str]:
    """Runs the account module on the host itself, as one machine runs the role; gives the
    exit status and output of ansible-playbook and the registered result's text."""
    host.write("/opt/zorvo-test/vars.json", json.dumps(dict(variables, program=str(ZORVO))))
    done = play_on_host(host, ACCOUNT_PLAY, "--diff", *extra)
    output = done.stdout.decode() + done.stderr.decode()
    return done.returncode, output, host.text("/opt/zorvo-test/result.json") or ""


@pytest.mark.parametrize("password", ["two\rlines", "back\x7fspace", "stop\x03here"])
def test_a_password_the_prompt_would_take_as_keys_is_refused(host, pki, password):
    docker_host(host)
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(host)
    status, output, registered = account_module(
        host, {"account": ACCOUNT, "password": password})
    result = json.loads(registered)
    assert result["failed"] and "which the program's prompt takes as keys" in result["msg"]
    assert password not in output and password not in registered
    assert TokenServer.requests(host) == []
    assert not host.exists(CLIENT_FILE)


CLIENT_FILES = {
    "none": None,
    "others' entries and odd values": json.dumps({
        "auths": {"other.example": {"auth": "b3RoZXI6cHc="},
                  DOCKER_HUB_MIRROR: {"auth": "b2xkOnB3", "email": "<old>"}},
        "credsStore": "desktop", "n": 1.0, "big": 12345678901234567890,
    }),
    "auths not an object": json.dumps({"auths": "x", "psFormat": "{{.ID}} <&>"}),
    "as the program writes it": None,  # filled by a first real run
}


@pytest.mark.parametrize("overwrite", [True, False])
@pytest.mark.parametrize("name", CLIENT_FILES)
def test_the_account_steps_prediction_is_what_the_program_writes(host, pki, name, overwrite):
    docker_host(host)
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(host)
    if CLIENT_FILES[name] is not None:
        host.write(CLIENT_FILE, CLIENT_FILES[name], mode=0o600)
    variables = {"account": ACCOUNT, "password": PASSWORD, "overwrite": overwrite,
                 "registries": {"quay.io": False}}

    def account_step(*extra: str) -> dict:
        status, output, registered = account_module(host, variables, *extra)
        assert status == 0, output
        for secret in (PASSWORD, AUTH, ACCOUNT):
            assert secret not in output and secret not in registered
        return json.loads(registered)

    if name == "as the program writes it":
        account_step()
    before = host.read(CLIENT_FILE)
    check = account_step("--check")
    assert host.read(CLIENT_FILE) == before
    done = account_step()
    assert check["changed"] == done["changed"] == (host.read(CLIENT_FILE) != before)
    assert check["keys"] == done["keys"]
    assert check.get("diff") == done.get("diff")
    if check["changed"]:
        assert '"auth": "<redacted>"' in check["diff"]["after"]
    assert done["transcript"].count("<redacted>") == 2


def test_the_account_steps_diff_shows_config_json_escaped(host):
    """config.json is anyone's text; the diff of it shows what a terminal would obey or use to
    reorder the lines escaped, as the program shows text from a file."""
    docker = role_docker_module()
    docker_host(host)
    odd = "\u202e\x9b31m\u2028{{.ID}}"
    host.write(CLIENT_FILE, json.dumps({"psFormat": odd}, ensure_ascii=False), mode=0o600)
    status, output, registered = account_module(
        host, {"account": ACCOUNT, "password": PASSWORD}, "--check")
    assert status == 0, output
    diff = json.loads(registered)["diff"]
    for side in ("before", "after"):
        assert '"psFormat": "\\u202e\\u009b31m\\u2028{{.ID}}"' in diff[side]
    assert not any(docker.shown_text(c) != c for c in output + diff["before"] + diff["after"]
                   if c != "\n")
