"""Podman's auth files: where the account goes for the user the role runs as, what shadows it,
and which credentials Podman's order finds, as tables of cases over files in a directory."""

from __future__ import annotations

import base64
import json
from pathlib import Path

import pytest

from ansible.module_utils import zorvo_helper_podman_auth as podman_auth

MIRROR = "docker.quelm.example"
ACCOUNT = base64.b64encode(b"fleet-admin:pw").decode()
OLD = base64.b64encode(b"fleet-admin:old").decode()


def environ(tmp_path: Path, runtime: bool = True) -> dict[str, str]:
    env = {"HOME": str(tmp_path / "home")}
    if runtime:
        env["XDG_RUNTIME_DIR"] = str(tmp_path / "run")
    return env


def write(path: str, value: dict) -> None:
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_text(json.dumps(value))


def test_the_files_are_podmans_in_its_order(tmp_path):
    env = environ(tmp_path)
    assert podman_auth.lookup_order(1000, env)[:3] == [
        f"{tmp_path}/run/containers/auth.json", "/run/containers/1000/auth.json",
        f"{tmp_path}/home/.config/containers/auth.json"]
    assert podman_auth.runtime_file(0, environ(tmp_path, runtime=False)) == (
        "/run/containers/0/auth.json")
    assert podman_auth.persistent_file(dict(env, XDG_CONFIG_HOME="/etc/xdg")) == (
        "/etc/xdg/containers/auth.json")


PLANS = {
    "no file yet": (None, None, {"auths": {MIRROR: {"auth": ACCOUNT}}}, None),
    "others' entries kept, a namespaced stale one mended": (
        {"auths": {"other.example": {"auth": OLD}, MIRROR + "/library": {"auth": OLD}},
         "credsStore": "pass"}, None,
        {"auths": {"other.example": {"auth": OLD}, MIRROR + "/library": {"auth": ACCOUNT},
                   MIRROR: {"auth": ACCOUNT}}, "credsStore": "pass"}, None),
    "a stale entry in the runtime file mended, none added there": (
        None, {"auths": {MIRROR: {"auth": OLD}, "other.example": {"auth": OLD}}},
        {"auths": {MIRROR: {"auth": ACCOUNT}}},
        {"auths": {MIRROR: {"auth": ACCOUNT}, "other.example": {"auth": OLD}}}),
    "a runtime file without the mirror left alone": (
        None, {"auths": {"other.example": {"auth": OLD}}},
        {"auths": {MIRROR: {"auth": ACCOUNT}}}, {"auths": {"other.example": {"auth": OLD}}}),
}


@pytest.mark.parametrize("persistent, runtime, new_persistent, new_runtime", PLANS.values(),
                         ids=PLANS.keys())
def test_the_account_goes_where_podman_looks_first(tmp_path, persistent, runtime,
                                                    new_persistent, new_runtime):
    env = environ(tmp_path)
    primary = podman_auth.persistent_file(env)
    shadow = podman_auth.runtime_file(1000, env)
    if persistent is not None:
        write(primary, persistent)
    if runtime is not None:
        write(shadow, runtime)
    changes = {c.path: c for c in podman_auth.plan([MIRROR], ACCOUNT, 1000, env)}
    assert json.loads(changes[primary].new) == new_persistent
    assert changes[primary].mode == 0o600
    if runtime is None:
        assert shadow not in changes
    else:
        assert json.loads(changes[shadow].new) == new_runtime
        assert changes[shadow].changed == (new_runtime != runtime)
    # Written, a second plan changes nothing.
    for path, change in changes.items():
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_bytes(change.new)
        Path(path).chmod(change.mode)
    assert not any(c.changed for c in podman_auth.plan([MIRROR], ACCOUNT, 1000, env))


def test_the_first_file_with_the_host_wins(tmp_path):
    env = environ(tmp_path)
    write(podman_auth.runtime_file(1000, env), {"auths": {MIRROR: {"auth": OLD}}})
    write(podman_auth.persistent_file(env), {"auths": {MIRROR: {"auth": ACCOUNT},
                                                       "ghcr.quelm.example": {"auth": ACCOUNT}}})
    found, holding = podman_auth.lookup({MIRROR, "ghcr.quelm.example"}, 1000, env)
    assert found == {MIRROR: OLD, "ghcr.quelm.example": ACCOUNT}
    assert holding == [podman_auth.runtime_file(1000, env), podman_auth.persistent_file(env)]


@pytest.mark.parametrize("text, reason", [
    ("[]", "holds no JSON object"), ('{"auths": []}', "its auths is no object"),
    ("{", "not valid JSON")])
def test_a_file_that_is_no_auth_file_is_refused(tmp_path, text, reason):
    env = environ(tmp_path)
    Path(podman_auth.persistent_file(env)).parent.mkdir(parents=True)
    Path(podman_auth.persistent_file(env)).write_text(text)
    with pytest.raises(podman_auth.Refusal, match=reason):
        podman_auth.plan([MIRROR], ACCOUNT, 1000, env)
