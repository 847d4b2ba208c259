"""The Ansible role of contrib/ansible applied by ansible-playbook, over SSH, to a fleet of
throwaway hosts: each host's daemon file, the restarts its systemctl saw, a Synology host left
alone, a host with a broken daemon file and one whose restart fails both failed while the
others are done, a second run that changes nothing, removal, and the account written through
a pseudo-terminal with its password in no output or log."""

from __future__ import annotations

import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from account_dialogue import DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, MIRRORS
from mirror_fixtures import (
    DAEMON, MIRROR, RELOAD_CALLS, daemon_text, docker_host, etc_docker_names,
)
from ssh_fleet import Fleet
from throwaway_host import PROJECT_DIR, SYSTEM_PATH, ZORVO
from token_server import TOKEN_PATH, TokenServer

PLAYBOOK = PROJECT_DIR / "contrib" / "ansible" / "site.yml"
PROGRAM = "/usr/local/bin/zorvo-helper"
BINARY = "zorvo-helper-linux-amd64"  # ansible_architecture x86_64, the machine's
MIRROR_TASK = "zorvo_helper : Run zorvo-helper's mirror command"
CLIENT_FILE = "/root/.docker/config.json"

A = "https://a.example"
BROKEN = '{\n  "registry-mirrors": ["https://a.example"],\n}\n'
ACCOUNT = "fleet-admin"
PASSWORD = "Vault-kept s3cret;pw"
AUTH = base64.b64encode(f"{ACCOUNT}:{PASSWORD}".encode()).decode()


def fresh_host(fleet: Fleet, name: str):
    """A Linux Docker host whose program and client file come only from the role."""
    host = fleet.add(name)
    docker_host(host)
    for path in (PROGRAM, CLIENT_FILE):
        if os.path.lexists(path):
            host.remove(path)
    return host


def write_dist(directory: Path, sums_for: bytes | None = None) -> Path:
    """A release directory as release.sh makes it, from the program under test: the binary and
    SHA256SUMS in sha256sum's form. sums_for lists another content's checksum instead."""
    directory.mkdir()
    shutil.copy(ZORVO, directory / BINARY)
    listed = hashlib.sha256(sums_for if sums_for is not None else ZORVO.read_bytes()).hexdigest()
    (directory / "SHA256SUMS").write_text(f"{listed}  {BINARY}\n")
    return directory


@dataclass
class Play:
    output: str
    log: str
    recap: dict[str, dict[str, int]]
    tasks: dict[str, dict[str, str]]


def parse(output: str) -> tuple[dict, dict]:
    """The recap counts per host, and each task's outcome per host."""
    recap = {
        m.group(1): {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
        for m in re.finditer(r"^(\S+)\s+: (ok=.*)$", output, re.MULTILINE)
    }
    tasks: dict[str, dict[str, str]] = {}
    current = None
    for line in output.splitlines():
        if m := re.match(r"TASK \[(.*)\] \*+$", line):
            current = tasks.setdefault(m.group(1), {})
            continue
        outcome = re.match(r"(ok|changed|fatal|skipping): \[([^\]]+)\]", line)
        if current is not None and outcome:
            current[outcome.group(2)] = outcome.group(1)
    return recap, tasks


class Controller:
    """The test's own Ansible set-up: ansible.cfg, inventory, host variables, a vault password
    file and a home directory of its own, so nothing of the machine's ~/.ansible or ~/.ssh is
    read."""

    def __init__(self, fleet: Fleet, directory: Path, dist: Path):
        self.fleet = fleet
        self.dir = directory
        self.log = directory / "ansible.log"
        (directory / "home").mkdir(parents=True)
        inventory = directory / "inventory"
        self.host_vars = inventory / "host_vars"
        self.host_vars.mkdir(parents=True)
        (inventory / "hosts").write_text(
            "[docker_hosts]\n"
            + "".join(f"{h.name} ansible_host={h.address}\n" for h in fleet.hosts)
            + "\n[docker_hosts:vars]\nansible_user=root\n"
            # The hosts have no sudo; the session is root's already.
            + "ansible_become=false\n"
            + f"zorvo_helper_dist_dir={dist}\n"
        )
        self.vault_password = directory / "vault-password"
        self.vault_password.write_text("test vault password\n")
        (directory / "ansible.cfg").write_text(
            "[defaults]\n"
            f"inventory = {inventory}\n"
            "host_key_checking = True\n"
            f"private_key_file = {fleet.client_key}\n"
            "interpreter_python = /usr/bin/python3\n"
            "forks = 10\n"
            "retry_files_enabled = False\n"
            "[ssh_connection]\n"
            "pipelining = True\n"
            f"ssh_args = -F /dev/null -o UserKnownHostsFile={fleet.known_hosts}"
            " -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes"
            " -o IdentitiesOnly=yes -o ControlMaster=no\n"
        )

    def env(self) -> dict[str, str]:
        return {
            "PATH": SYSTEM_PATH,
            "LANG": "C.UTF-8",
            "HOME": str(self.dir / "home"),
            "ANSIBLE_CONFIG": str(self.dir / "ansible.cfg"),
            "ANSIBLE_HOME": str(self.dir / "ansible-home"),
            "ANSIBLE_LOCAL_TEMP": str(self.dir / "ansible-local"),
            "ANSIBLE_LOG_PATH": str(self.log),
            "ANSIBLE_NOCOLOR": "1",
        }

    def give_account(self, name: str, more_vars: str = "") -> None:
        """The host's account in its host variables, the password kept by Ansible Vault."""
        result = subprocess.run(
            ["ansible-vault", "encrypt_string", "--vault-password-file", str(self.vault_password),
             "--name", "zorvo_helper_password", PASSWORD],
            env=self.env(), capture_output=True, check=True,
        )
        (self.host_vars / f"{name}.yml").write_text(
            f"zorvo_helper_account: {ACCOUNT}\n" + result.stdout.decode() + "\n" + more_vars
        )

    def play(self, *extra: str) -> Play:
        start = self.log.stat().st_size if self.log.exists() else 0
        # -vvv shows every module's arguments, where an unguarded password would be.
        result = self.fleet.run(
            ["ansible-playbook", "-vvv", "--vault-password-file", str(self.vault_password),
             *extra, str(PLAYBOOK)],
            env=self.env(), cwd=self.dir,
        )
        output = result.stdout.decode() + result.stderr.decode()
        recap, tasks = parse(output)
        assert set(recap) == {h.name for h in self.fleet.hosts}, output
        log = self.log.read_bytes()[start:].decode()
        return Play(output, log, recap, tasks)


def assert_no_secret(play: Play) -> None:
    assert play.log
    for secret in (PASSWORD, AUTH):
        assert secret not in play.output
        assert secret not in play.log


def reloads(host) -> list[list[str]]:
    return [call for call in host.calls() if call[0] in ("systemctl", "docker")]


def mirror_task(play: Play) -> dict[str, str]:
    return play.tasks[MIRROR_TASK]


@pytest.fixture
def fleet(tmp_path):
    with Fleet(tmp_path / "fleet") as made:
        yield made


def test_a_fleet_set_up_then_left_as_it_is_then_cleared(fleet, tmp_path, pki):
    fresh = fresh_host(fleet, "fresh")
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(fresh)
    later = fresh_host(fleet, "later")
    later.write(DAEMON, daemon_text({"debug": True, "registry-mirrors": [A, MIRROR]}))
    already = fresh_host(fleet, "already")
    already.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR, A]}))
    synology = fresh_host(fleet, "synology")
    synology.write("/etc/synoinfo.conf", "")
    synology.write("/etc.defaults/VERSION", 'majorversion="7"\nminorversion="2"\n')
    synology.write(DAEMON, daemon_text({"registry-mirrors": [A]}))
    broken = fresh_host(fleet, "broken")
    broken.write(DAEMON, BROKEN)
    stuck = fresh_host(fleet, "stuck")
    stuck.fake("systemctl", '[ "$1" != restart ] || { echo "Job failed" >&2; exit 1; }')
    fleet.start()

    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))
    controller.give_account(
        "fresh",
        "zorvo_helper_docker_hub_slot: true\n"
        "zorvo_helper_registries: {gcr.io: false, quay.io: false}\n",
    )

    first = controller.play()
    assert mirror_task(first) == {
        "fresh": "changed", "later": "changed", "already": "ok", "synology": "ok",
        "broken": "fatal", "stuck": "fatal",
    }, first.output
    assert {name: counts["failed"] for name, counts in first.recap.items()} == {
        "fresh": 0, "later": 0, "already": 0, "synology": 0, "broken": 1, "stuck": 1,
    }, first.output
    for host in fleet.hosts:
        assert host.read(PROGRAM) == ZORVO.read_bytes()
        assert host.stat(PROGRAM).st_mode & 0o777 == 0o755
        assert host.listdir("/etc/docker") == etc_docker_names("daemon.json"), host.name
    assert fresh.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR]})
    assert later.text(DAEMON) == daemon_text({"debug": True, "registry-mirrors": [MIRROR, A]})
    assert already.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR, A]})
    assert synology.text(DAEMON) == daemon_text({"registry-mirrors": [A]})
    assert broken.text(DAEMON) == BROKEN
    assert stuck.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR]})
    # Only a host whose file changed is restarted; the Synology host runs nothing at all.
    restarts = {h.name: reloads(h) for h in fleet.hosts}
    assert restarts == {
        "fresh": RELOAD_CALLS, "later": RELOAD_CALLS, "already": [], "synology": [],
        "broken": [], "stuck": RELOAD_CALLS,
    }
    assert synology.calls() == []

    # The account, through the vault, on the one host that has it.
    [request] = TokenServer.requests(fresh)
    assert dict(request["headers"])["Authorization"] == "Basic " + AUTH
    entries = {DOCKER_HUB_KEY: {"auth": AUTH}, DOCKER_HUB_MIRROR: {"auth": AUTH}}
    entries |= {mirror: {"auth": AUTH} for upstream, mirror in MIRRORS
                if upstream not in ("gcr.io", "quay.io")}
    assert json.loads(fresh.text(CLIENT_FILE)) == {"auths": entries}
    assert first.tasks["zorvo_helper : Report whether config.json changed"] == {"fresh": "changed"}

    second = controller.play()
    assert {name: (c["changed"], c["failed"]) for name, c in second.recap.items()} == {
        "fresh": (0, 0), "later": (0, 0), "already": (0, 0), "synology": (0, 0),
        "broken": (0, 1),
        # Its file was written; it is not restarted again, its failure was told in the first run.
        "stuck": (0, 0),
    }, second.output
    assert {h.name: reloads(h) for h in fleet.hosts} == restarts
    # The account is checked again; config.json comes out the same.
    assert len(TokenServer.requests(fresh)) == 2
    assert json.loads(fresh.text(CLIENT_FILE)) == {"auths": entries}

    for play in (first, second):
        assert_no_secret(play)

    # A check run runs neither command.
    check = controller.play("--check")
    assert {name: (c["changed"], c["failed"]) for name, c in check.recap.items()} == {
        name: (0, 0) for name in second.recap
    }, check.output
    assert len(TokenServer.requests(fresh)) == 2

    third = controller.play("-e", "zorvo_helper_state=absent", "-e", "zorvo_helper_restart=false")
    assert mirror_task(third) == {
        "fresh": "changed", "later": "changed", "already": "changed", "synology": "ok",
        "broken": "fatal", "stuck": "changed",
    }, third.output
    assert fresh.text(DAEMON) == daemon_text({"registry-mirrors": []})
    assert later.text(DAEMON) == daemon_text({"debug": True, "registry-mirrors": [A]})
    assert already.text(DAEMON) == daemon_text({"registry-mirrors": [A]})
    assert synology.text(DAEMON) == daemon_text({"registry-mirrors": [A]})
    assert broken.text(DAEMON) == BROKEN
    # Told not to restart, the role restarts nothing; the account step is not taken.
    assert {h.name: reloads(h) for h in fleet.hosts} == restarts
    assert "zorvo_helper : Sign in and write the registry credentials" not in third.tasks


def test_a_binary_that_does_not_match_its_checksum_is_not_installed(fleet, tmp_path):
    host = fresh_host(fleet, "host")
    fleet.start()
    dist = write_dist(tmp_path / "dist", sums_for=b"the build that was published")
    play = Controller(fleet, tmp_path / "controller", dist).play()
    assert play.recap["host"]["failed"] == 1, play.output
    assert play.tasks["zorvo_helper : Compare it with the one SHA256SUMS lists"] == {
        "host": "fatal"
    }
    assert not host.exists(PROGRAM)
    assert not host.exists(DAEMON)
    assert host.calls() == []


def test_a_refused_account_fails_the_host_and_shows_no_secret(fleet, tmp_path, pki):
    host = fresh_host(fleet, "host")
    TokenServer(pki, {TOKEN_PATH: {"status": 401, "body": "wrong account or password"}}).install(
        host
    )
    fleet.start()
    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))
    controller.give_account("host")
    play = controller.play()
    assert play.recap["host"]["failed"] == 1, play.output
    assert play.tasks["zorvo_helper : Fail when config:account did not succeed"] == {
        "host": "fatal"
    }
    assert len(TokenServer.requests(host)) == 1
    assert not host.exists(CLIENT_FILE)
    assert_no_secret(play)
