"""The Ansible role of contrib/ansible applied by ansible-playbook, over SSH, to a fleet of
throwaway hosts: each host's daemon file, the restarts its systemctl saw, a Synology host left
alone, a host with a broken daemon file and one whose restart fails both failed while the
others are done, a second run that changes nothing, removal, and the account written through
a pseudo-terminal with its password in no output, log, argument list or environment.

Check mode predicts exactly what the real run then changes and writes nothing; a host whose
restart failed is mended on the next run; bad variables fail before any host changes; an
unexpected question fails the host at once. The facts module probes mirrors that answer, that
refuse the credentials and that never answer, on one machine as its README shows."""

from __future__ import annotations

import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from account_dialogue import DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, MIRRORS, masked
from mirror_fixtures import (
    DAEMON, MIRROR, RELOAD_CALLS, RELOAD_DECLINED, TIMES_LOG, daemon_text, docker_host,
    etc_docker_names, fake_docker_tools, fake_ps, path_line, process_line, start_processes,
)
from ssh_fleet import Fleet
from test_rootless_docker import DAEMONS as ROOTLESS_DAEMONS
from test_rootless_docker import HOME as ROOTLESS_HOME
from test_rootless_docker import ROOTLESSKIT, USER_DECLINED, as_user, users_file
from test_rootless_docker import USER as ROOTLESS_USER
from throwaway_host import (
    CALLS_LOG, PROJECT_DIR, SYSTEM_PATH, TEST_DIR, ZORVO, changed_paths, chown, snapshot,
)
from token_server import TOKEN_PATH, TokenServer

ROLE = PROJECT_DIR / "contrib" / "ansible" / "roles" / "zorvo_helper"
PLAYBOOK = PROJECT_DIR / "contrib" / "ansible" / "site.yml"
PROGRAM = "/usr/local/bin/zorvo-helper"
BINARY = "zorvo-helper-linux-amd64"  # ansible_architecture x86_64, the machine's
MIRROR_TASK = "zorvo_helper : Run zorvo-helper's mirror command"
ACCOUNT_TASK = "zorvo_helper : Sign in and write the registry credentials"
CONVERGE_TASK = "zorvo_helper : Restart Docker when the running daemon does not follow its file"
RESTART_HANDLER = "zorvo_helper : Restart Docker"
PEXPECT = "/usr/lib/python3/dist-packages/pexpect"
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
    # The role needs nothing on the hosts beyond Python's standard library.
    if os.path.lexists(PEXPECT):
        host.remove(PEXPECT)
    return host


RESTARTED = TEST_DIR + "/restarted"
FAILED_ONCE = TEST_DIR + "/failed-once"


def daemon_that_follows_restarts(host, mirrors_before: list[str], fail_first_restart=False):
    """docker info --format lists mirrors_before until a restart succeeded, then the file's
    mirror (as Docker shows it, with a trailing slash); the first restart fails when asked."""
    failing = (f'[ -e {FAILED_ONCE} ] || {{ touch {FAILED_ONCE}; echo "Job failed" >&2; exit 1; }}'
               if fail_first_restart else "")
    host.fake("systemctl", f'[ "$1" = restart ] || exit 0\n{failing}\ntouch {RESTARTED}')
    before = json.dumps(mirrors_before)
    after = json.dumps([MIRROR + "/"])
    host.fake("docker", f"""[ "$1 $2" = "info --format" ] || exit 0
if [ -e {RESTARTED} ]; then echo '{after}'; else echo '{before}'; fi""")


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
        if m := re.match(r"(?:TASK|RUNNING HANDLER) \[(.*)\] \*+$", line):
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


# How the role asks the running daemon for its mirrors; not a part of any restart.
MIRRORS_QUERY = ["docker", "info", "--format", "{{json .RegistryConfig.Mirrors}}"]


def outcomes(play: Play, *kinds: str) -> set[tuple[str, str]]:
    """The (task, host) pairs whose outcome is one of the kinds."""
    return {(task, name) for task, hosts in play.tasks.items()
            for name, outcome in hosts.items() if outcome in kinds}


def untouched(hosts, taken: dict[str, dict]) -> dict[str, set[str]]:
    """For each host, the paths changed since its snapshot was taken (Ansible's own directory
    left out)."""
    return {h.name: {p for p in changed_paths(taken[h.name], snapshot(h))
                     if not p.startswith("/root/.ansible")} for h in hosts}


class ArgumentWatch:
    """Looks at the argument list and environment of every process in the fleet's network
    namespace (its hosts, and the controller's Ansible) while a play runs, for the given
    secrets."""

    def __init__(self, fleet: Fleet, *secrets: str):
        self.network = os.readlink(f"/proc/{fleet.network_pid}/ns/net")
        self.secrets = [s.encode() for s in secrets]
        self.seen: list[str] = []
        self.commands: set[bytes] = set()  # the argument lists looked at
        self.scans = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def _watch(self) -> None:
        while not self._stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    if os.readlink(f"/proc/{pid}/ns/net") != self.network:
                        continue
                except OSError:
                    continue
                for name in ("cmdline", "environ"):
                    try:
                        with open(f"/proc/{pid}/{name}", "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    if name == "cmdline":
                        self.commands.add(data)
                    if any(secret in data for secret in self.secrets):
                        self.seen.append(f"{pid} {name}: {data!r}")
            self.scans += 1
            time.sleep(0.01)

    def __enter__(self) -> ArgumentWatch:
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        self._thread.join()


def reloads(host) -> list[list[str]]:
    return [call for call in host.calls()
            if call[0] in ("systemctl", "docker") and call != MIRRORS_QUERY]


def mirror_task(play: Play) -> dict[str, str]:
    return play.tasks[MIRROR_TASK]


@pytest.fixture
def fleet(tmp_path):
    with Fleet(tmp_path / "fleet") as made:
        yield made


def three_docker_hosts(fleet: Fleet, pki):
    """fresh: no daemon file, the token endpoint for its account; later: the mirror further
    down; already: the mirror first."""
    fresh = fresh_host(fleet, "fresh")
    # The answer takes a second, so that config:account lives long enough for the argument
    # watch to see it however busy the machine is.
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}, "delay": 1}}).install(fresh)
    later = fresh_host(fleet, "later")
    later.write(DAEMON, daemon_text({"debug": True, "registry-mirrors": [A, MIRROR]}))
    already = fresh_host(fleet, "already")
    already.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR, A]}))
    return fresh, later, already


def test_a_fleet_set_up_then_left_as_it_is_then_cleared(fleet, tmp_path, pki):
    fresh, later, already = three_docker_hosts(fleet, pki)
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

    # The password and its encoding in no process's arguments or environment, on the hosts
    # or here, while the account is written.
    with ArgumentWatch(fleet, PASSWORD, AUTH) as watch:
        first = controller.play()
    assert watch.seen == []
    # The transcript leaves out the account's lines, masked copy included.
    assert "请输入您的账号: <redacted>" in first.output
    assert masked(ACCOUNT) not in first.output and ACCOUNT not in first.output
    assert f"{PROGRAM}\0config:account\0".encode() in watch.commands  # it was looked at
    assert not fresh.exists(PEXPECT)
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
    assert first.tasks[ACCOUNT_TASK] == {"fresh": "changed"}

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

    # A check run predicts the second run (nothing to change, the broken file's failure) and
    # runs neither command.
    check = controller.play("--check")
    assert {name: (c["changed"], c["failed"]) for name, c in check.recap.items()} == {
        name: (c["changed"], c["failed"]) for name, c in second.recap.items()
    }, check.output
    assert {h.name: reloads(h) for h in fleet.hosts} == restarts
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
    assert ACCOUNT_TASK not in third.tasks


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
    assert play.tasks[ACCOUNT_TASK] == {"host": "fatal"}
    assert len(TokenServer.requests(host)) == 1
    assert not host.exists(CLIENT_FILE)
    assert_no_secret(play)


def test_check_mode_predicts_exactly_what_the_run_then_changes(fleet, tmp_path, pki):
    fresh, later, already = three_docker_hosts(fleet, pki)
    # The daemon names its file as two words; the default file is a decoy the prediction must
    # not read.
    elsewhere = fresh_host(fleet, "elsewhere")
    fake_ps(elsewhere, process_line("/usr/bin/dockerd --config-file /srv/docker/daemon.json"))
    elsewhere.write("/srv/docker/daemon.json", daemon_text({"registry-mirrors": [MIRROR]}))
    elsewhere.write(DAEMON, daemon_text({"registry-mirrors": [A]}))
    broken = fresh_host(fleet, "broken")
    broken.write(DAEMON, BROKEN)
    # Its file is right, its daemon runs without the mirror.
    lagging = fresh_host(fleet, "lagging")
    lagging.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR]}))
    daemon_that_follows_restarts(lagging, [A])
    synology = fresh_host(fleet, "synology")
    synology.write("/etc/synoinfo.conf", "")
    synology.write(DAEMON, daemon_text({"registry-mirrors": [A]}))
    fleet.start()
    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))
    controller.give_account("fresh", "zorvo_helper_registries: {gcr.io: false}\n")

    def predicted_then_done(*extra: str) -> Play:
        taken = {h.name: snapshot(h) for h in fleet.hosts}
        calls = {h.name: len(h.calls()) for h in fleet.hosts}
        check = controller.play("--check", "--diff", *extra)
        assert untouched(fleet.hosts, taken) == {h.name: set() for h in fleet.hosts}
        assert {h.name: reloads(h)[calls[h.name]:] for h in fleet.hosts} == {
            h.name: [] for h in fleet.hosts
        }
        assert_no_secret(check)
        done = controller.play(*extra)
        assert outcomes(check, "changed") == outcomes(done, "changed"), check.output
        assert outcomes(check, "fatal") == outcomes(done, "fatal"), check.output
        return check, done

    requests_before = len(TokenServer.requests(fresh))
    check, first = predicted_then_done()
    assert {name for _, name in outcomes(first, "changed")} == {
        "fresh", "later", "already", "elsewhere", "broken", "lagging", "synology"
    }  # every host gets the program
    assert {name for task, name in outcomes(first, "changed") if task == MIRROR_TASK} == {
        "fresh", "later"
    }
    assert outcomes(first, "fatal") == {(MIRROR_TASK, "broken")}
    assert {name for task, name in outcomes(first, "changed") if task == RESTART_HANDLER} == {
        "lagging"
    }
    assert (ACCOUNT_TASK, "fresh") in outcomes(first, "changed")
    # The check run asked the token endpoint nothing; the real run did once.
    assert len(TokenServer.requests(fresh)) == requests_before + 1
    assert elsewhere.text(DAEMON) == daemon_text({"registry-mirrors": [A]})
    assert lagging.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR]})
    assert reloads(lagging) == [["systemctl", "daemon-reload"], ["systemctl", "restart", "docker"]]
    # The diffs: the daemon file as the program writes it, config.json without a secret.
    assert '+    "https://docker.quelm.example",\n' in check.output
    assert '"auth": "<redacted>"' in check.output

    check, second = predicted_then_done()
    assert outcomes(second, "changed") == set(), second.output
    assert outcomes(second, "fatal") == {(MIRROR_TASK, "broken")}

    check, cleared = predicted_then_done("-e", "zorvo_helper_state=absent")
    assert {name for task, name in outcomes(cleared, "changed") if task == MIRROR_TASK} == {
        "fresh", "later", "already", "elsewhere", "lagging"
    }
    assert elsewhere.text("/srv/docker/daemon.json") == daemon_text({"registry-mirrors": []})
    assert elsewhere.text(DAEMON) == daemon_text({"registry-mirrors": [A]})
    for play in (first, second, cleared):
        assert_no_secret(play)


def test_a_host_whose_restart_failed_is_mended_on_the_next_run(fleet, tmp_path):
    host = fresh_host(fleet, "host")
    daemon_that_follows_restarts(host, [], fail_first_restart=True)
    fleet.start()
    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))

    failed = controller.play()
    assert mirror_task(failed) == {"host": "fatal"}, failed.output
    assert host.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR]})
    assert not host.exists(RESTARTED)

    mended = controller.play()
    assert mirror_task(mended) == {"host": "ok"}, mended.output
    assert mended.tasks[CONVERGE_TASK] == {"host": "changed"}
    assert mended.tasks[RESTART_HANDLER] == {"host": "changed"}
    assert mended.recap["host"]["failed"] == 0
    assert host.exists(RESTARTED)

    calls = len(reloads(host))
    quiet = controller.play()
    assert quiet.recap["host"]["changed"] == 0, quiet.output
    assert len(reloads(host)) == calls


@pytest.mark.parametrize("variables, reason", [
    ('{"zorvo_helper_registries": ["gcr.io"]}', "zorvo_helper_registries"),
    ('{"zorvo_helper_registries": {"gcr.example": false}}', "zorvo_helper_registries may name"),
    ('{"zorvo_helper_state": "gone"}', "zorvo_helper_state"),
    ('{"zorvo_helper_timeout": "soon"}', "zorvo_helper_timeout"),
    ('{"zorvo_helper_restart": "maybe"}', "zorvo_helper_restart"),
    ('{"zorvo_helper_account": "someone"}', "needs it"),
])
def test_bad_variables_fail_before_any_host_changes(fleet, tmp_path, variables, reason):
    host = fresh_host(fleet, "host")
    host.write(DAEMON, daemon_text({"registry-mirrors": [A]}))
    fleet.start()
    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))
    taken = {host.name: snapshot(host)}
    play = controller.play("-e", variables)
    assert play.recap["host"]["failed"] == 1, play.output
    assert play.recap["host"]["changed"] == 0
    assert reason in play.output
    assert untouched(fleet.hosts, taken) == {"host": set()}
    assert not host.exists(PROGRAM)
    assert host.calls() == []


def test_tags_choose_the_steps(fleet, tmp_path, pki):
    fresh, later, _ = three_docker_hosts(fleet, pki)
    fleet.start()
    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))
    controller.give_account("fresh")
    taken = {h.name: snapshot(h) for h in fleet.hosts}

    report = controller.play("--tags", "facts")
    assert outcomes(report, "changed", "fatal") == set(), report.output
    assert "zorvo_helper : Report the mirrors and probe them" in report.tasks
    assert MIRROR_TASK not in report.tasks and ACCOUNT_TASK not in report.tasks
    assert untouched(fleet.hosts, taken) == {h.name: set() for h in fleet.hosts}

    # The facts are not in a plain run; install and docker without the account.
    mirror_only = controller.play("--skip-tags", "account")
    assert "zorvo_helper : Report the mirrors and probe them" not in mirror_only.tasks
    assert {task for task, _ in outcomes(mirror_only, "changed")} == {
        "zorvo_helper : Install zorvo-helper", MIRROR_TASK
    }, mirror_only.output
    assert not fresh.exists(CLIENT_FILE)
    assert later.text(DAEMON) == daemon_text({"debug": True, "registry-mirrors": [MIRROR, A]})

    account_only = controller.play("--tags", "account")
    assert {task for task, _ in outcomes(account_only, "changed")} == {ACCOUNT_TASK}
    assert fresh.exists(CLIENT_FILE)
    assert_no_secret(account_only)


# A program that asks what zorvo-helper never asks: where its mirror command would restart, or
# after the first question of its account dialogue.
STRANGE_QUESTION = "是否同意新的服务条款？默认:n [y/n] "
STRANGE_PROGRAM = f"""#!/bin/bash
asks=$(cat {TEST_DIR}/asks)
if [ "$1" = config:mirror ]; then
  echo "配置文件路径： /etc/docker/daemon.json"
  echo "您已经配置过Quelm镜像"
  if [ "$asks" = mirror ]; then printf '%s' '{STRANGE_QUESTION}'; read -r answer; fi
  printf '%s' '是否重新加载Docker配置文件（重启Docker）已便生效配置？，默认:n [y/n] '
  read -r answer
  exit 0
fi
printf '%s' '您确认已经在Quelm镜像注册账号? 默认:n [y/n] '
read -r answer
printf '%s' '{STRANGE_QUESTION}'
read -r answer
"""


def test_an_unexpected_question_fails_the_host_at_once(fleet, tmp_path):
    hosts = {}
    for asks in ("mirror", "account"):
        hosts[asks] = fresh_host(fleet, f"{asks}-asks")
        hosts[asks].write(f"{TEST_DIR}/asks", asks + "\n")
    fleet.start()
    dist = tmp_path / "dist"
    dist.mkdir()
    (dist / BINARY).write_text(STRANGE_PROGRAM)
    digest = hashlib.sha256(STRANGE_PROGRAM.encode()).hexdigest()
    (dist / "SHA256SUMS").write_text(f"{digest}  {BINARY}\n")
    controller = Controller(fleet, tmp_path / "controller", dist)
    controller.give_account("account-asks")
    started = time.monotonic()
    play = controller.play()
    # Far less than the 600 s either step may take.
    assert time.monotonic() - started < 120
    assert mirror_task(play) == {"mirror-asks": "fatal", "account-asks": "ok"}, play.output
    assert play.tasks[ACCOUNT_TASK] == {"account-asks": "fatal"}
    assert play.output.count(f"asked a question this module has no answer for: "
                             f"{STRANGE_QUESTION.rstrip()}") == 2
    assert_no_secret(play)


# ---- the facts module, on one machine --------------------------------------------------------

OTHER_AUTH = base64.b64encode(b"someone-else:other").decode()
CHALLENGED = {"status": 401, "body": '{"errors": []}'}


def basic_challenge():
    return dict(CHALLENGED, headers={"WWW-Authenticate": 'Basic realm="zorvo-test"'})


MIRROR_ROUTES = {
    # Docker Hub's mirror: a Bearer challenge, its token from the realm named, for the account.
    "docker.quelm.example/v2/": {
        "authorization": "Bearer t0k", "json": {},
        "otherwise": dict(CHALLENGED, headers={"WWW-Authenticate":
                          'Bearer realm="https://auth.quelm.example/token",'
                          'service="docker.quelm.example",scope="registry:catalog:*"'}),
    },
    "auth.quelm.example/token": {
        "authorization": "Basic " + AUTH, "json": {"token": "t0k"},
        "otherwise": {"status": 401, "body": ""},
    },
    "ghcr.quelm.example/v2/": {"authorization": "Basic " + AUTH, "json": {},
                               "otherwise": basic_challenge()},
    # This one wants another account.
    "gcr.quelm.example/v2/": {"authorization": "Basic " + OTHER_AUTH, "json": {},
                              "otherwise": basic_challenge()},
    # This one never ends its answer.
    "elastic.quelm.example/v2/": {"endless": True},
    # No credentials stored for these two: an anonymous token, and a Basic challenge.
    "quay.quelm.example/v2/": {
        "authorization": "Bearer anonymous", "json": {},
        "otherwise": dict(CHALLENGED, headers={"WWW-Authenticate":
                          'Bearer realm="https://auth.quelm.example/anonymous"'}),
    },
    "auth.quelm.example/anonymous": {"json": {"access_token": "anonymous"}},
    "mcr.quelm.example/v2/": basic_challenge(),
    # A realm over plain HTTP gets no credentials.
    "k8s.quelm.example/v2/": dict(CHALLENGED, headers={
        "WWW-Authenticate": 'Bearer realm="http://auth.quelm.example/token"'}),
}


def test_the_facts_module_reports_and_probes_each_mirror_host(host, pki):
    docker_host(host)
    host.fake("docker", f"""[ "$1 $2" = "info --format" ] && echo '["{MIRROR}/"]'; exit 0""")
    host.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR, A]}))
    auths = {key: {"auth": AUTH} for key in (
        DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, "ghcr.quelm.example", "gcr.quelm.example",
        "nvcr.quelm.example", "elastic.quelm.example", "k8s.quelm.example")}
    auths["other.example"] = {"auth": AUTH}
    host.write(CLIENT_FILE, json.dumps({"auths": auths}), mode=0o600)
    answering = ["docker.quelm.example", "auth.quelm.example", "ghcr.quelm.example",
                 "gcr.quelm.example", "elastic.quelm.example", "quay.quelm.example",
                 "mcr.quelm.example", "k8s.quelm.example"]
    server = TokenServer(pki, MIRROR_ROUTES, stalled=("127.0.0.2",),
                         cert=pki.trusted.issue(answering + ["nvcr.quelm.example"]))
    server.install(host, extra_hosts={"127.0.0.1": answering, "127.0.0.2": ["nvcr.quelm.example"]})
    # As the README shows it for one machine.
    result = host.run(
        ["ansible", "all", "-i", "localhost,", "-c", "local", "-o", "-m", "zorvo_helper_facts",
         "-a", "timeout=3", "-e", "ansible_python_interpreter=/usr/bin/python3"],
        env=host.env(ANSIBLE_LIBRARY=str(ROLE / "library"),
                     ANSIBLE_MODULE_UTILS=str(ROLE / "module_utils"),
                     ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP="/tmp/ansible-local"),
        timeout=120,
    )
    output = result.stdout.decode()
    assert result.returncode == 0, output + result.stderr.decode()
    facts = json.loads(output.split(" => ", 1)[1])
    assert facts["changed"] is False
    assert AUTH not in output and PASSWORD not in output
    docker, podman = facts["runtimes"]
    assert docker == {
        "runtime": "docker", "file": DAEMON, "unit": "docker", "scope": "system",
        "mirror": "first", "daemon_uses_mirror": True, "problem": None,
        "credential_keys": sorted(k for k in auths if k.endswith(".quelm.example")),
    }
    # The machine's Podman is found too (it has no daemon: installed is enough); it has no
    # mirror, and finds the mirror hosts' entries in config.json.
    assert podman == {
        "runtime": "podman", "file": "/etc/containers/registries.conf", "problem": None,
        "mirrors": {u: {"file": None, "state": "absent"} for u in ["docker.io"] + [
            u for u, _ in MIRRORS]},
        "credential_keys": sorted(k for k in auths if k.endswith(".quelm.example")),
    }
    assert facts["credentials"] == {
        "file": CLIENT_FILE, "problem": None,
        "keys": [DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, "ghcr.quelm.example", "gcr.quelm.example",
                 "nvcr.quelm.example", "elastic.quelm.example", "k8s.quelm.example"],
    }
    probes = {p["upstream"]: p for p in facts["probes"]}
    assert [p["upstream"] for p in facts["probes"]] == ["docker.io"] + [u for u, _ in MIRRORS]
    summary = {u: (p["outcome"], p["status"], p["challenge"]) for u, p in probes.items()}
    assert summary == {
        "docker.io": ("ok", 200, "bearer"),
        "ghcr.io": ("ok", 200, "basic"),
        "gcr.io": ("refused", 401, "basic"),
        "nvcr.io": ("error", None, "none"),
        "quay.io": ("ok", 200, "bearer"),
        "docker.elastic.co": ("ok", 200, "none"),
        "mcr.microsoft.com": ("no credentials", 401, "basic"),
        "registry.k8s.io": ("error", None, "bearer"),
    }, facts["probes"]
    # The one that never answers is given up at its time limit.
    assert "timed out" in probes["nvcr.io"]["error"]
    assert 2500 <= probes["nvcr.io"]["ms"] < 6000
    assert all(isinstance(p["ms"], int) for p in facts["probes"])
    # The credentials went where a challenge asked for them, and nowhere else.
    sent = {(r["sni"], r["target"].split("?")[0], dict(r["headers"]).get("Authorization"))
            for r in TokenServer.requests(host)}
    assert sent == {
        ("docker.quelm.example", "/v2/", None),
        ("auth.quelm.example", "/token", "Basic " + AUTH),
        ("docker.quelm.example", "/v2/", "Bearer t0k"),
        ("ghcr.quelm.example", "/v2/", None),
        ("ghcr.quelm.example", "/v2/", "Basic " + AUTH),
        ("gcr.quelm.example", "/v2/", None),
        ("gcr.quelm.example", "/v2/", "Basic " + AUTH),
        ("elastic.quelm.example", "/v2/", None),
        ("quay.quelm.example", "/v2/", None),
        ("auth.quelm.example", "/anonymous", None),
        ("quay.quelm.example", "/v2/", "Bearer anonymous"),
        ("mcr.quelm.example", "/v2/", None),
        ("k8s.quelm.example", "/v2/", None),
    }
    assert probes["registry.k8s.io"]["error"] == (
        "not an HTTPS URL: http://auth.quelm.example/token"
    )
    assert "quay.quelm.example" not in json.dumps(facts["credentials"])
    [token_request] = [r for r in TokenServer.requests(host) if r["target"].startswith("/token")]
    assert token_request["target"] == (
        "/token?service=docker.quelm.example&scope=registry%3Acatalog%3A%2A"
    )


def test_the_mirror_hosts_are_the_programs_own():
    """The role's map, and the modules' copy for ad hoc use, against src/app/Settings.hpp:
    docker.io's mirror is MirrorURL's host, then MirrorHosts in its order."""
    settings = (PROJECT_DIR / "src" / "app" / "Settings.hpp").read_text()
    mirror_url = re.search(r'MirrorURL = "https://([^"/]+)"', settings).group(1)
    table = settings[settings.index("MirrorHosts{{"):]
    table = table[:table.index("}};")]
    program = [("docker.io", mirror_url)] + re.findall(r'\{"([^"]+)", "([^"]+)"\}', table)
    assert len(program) == 8

    import yaml  # ansible-core's own dependency

    role_vars = yaml.safe_load((ROLE / "vars" / "main.yml").read_text())
    assert list(role_vars["zorvo_helper_mirror_hosts"].items()) == program
    copy = (ROLE / "module_utils" / "zorvo_helper_docker.py").read_text()
    listed = copy[copy.index("MIRROR_HOSTS = ["):]
    listed = listed[:listed.index("]\n")]
    assert re.findall(r'\("([^"]+)", "([^"]+)"\)', listed) == program


# ---- the role's own reading of a daemon file, against the program's --------------------------


# A script's first line: the role's module_utils (the directory, its first argument) imported as
# Ansible's modules import them, zorvo_helper_docker as d.
ROLE_IMPORT = ("import sys; import ansible.module_utils as u; u.__path__.append(sys.argv[1]); "
               "from ansible.module_utils import zorvo_helper_docker as d")


def role_docker_module():
    """The role's module_utils/zorvo_helper_docker.py, imported as Ansible's modules import it."""
    import ansible.module_utils as utils

    if str(ROLE / "module_utils") not in utils.__path__:
        utils.__path__.append(str(ROLE / "module_utils"))
    from ansible.module_utils import zorvo_helper_docker
    return zorvo_helper_docker


B = "https://b.example"
# Numbers, escapes and nesting whose written form the program decides.
ODD_VALUES = (
    '{"registry-mirrors": ["%s", "%s", "%s", "%s", 7], "n": 1.0, "big": 12345678901234567890,'
    ' "e": 1E21, "tiny": 0.0000001, "neg": -2.50, "s": "<a&b>\\u2028\\u00e9\\t\\u0001",'
    ' "nested": {"z": [true, null, {}], "a": []}, "dup": 1, "dup": 2}' % (A, MIRROR, B, MIRROR)
)
DAEMON_FILES = {
    "odd values": ODD_VALUES,
    "mirror first": '{"registry-mirrors": ["%s", "%s"], "debug": true}' % (MIRROR, A),
    "mirror alone": '{"registry-mirrors": ["%s"]}' % MIRROR,
    "no list": '{"log-level": "debug"}',
    "a string": '{"registry-mirrors": "%s"}' % MIRROR,
    "null": "null",
    "missing": None,
}


@pytest.mark.parametrize("state", ["present", "absent"])
@pytest.mark.parametrize("name", DAEMON_FILES)
def test_the_prediction_is_what_the_program_writes(host, state, name):
    docker = role_docker_module()
    docker_host(host)
    text = DAEMON_FILES[name]
    if text is not None:
        host.write(DAEMON, text)
    settings = docker.parse_settings(text.encode()) if text is not None else {}
    predicted = docker.predicted_daemon_settings(settings, state, MIRROR)
    # Enter takes each question's default: put the mirror first, do not restart.
    done = host.zorvo("config:mirror" if state == "present" else "remove:mirror", input="\n\n")
    assert done.returncode == 0, done.stdout.decode()
    if predicted is None:
        assert host.text(DAEMON) == text
    else:
        assert host.text(DAEMON) == docker.settings_text(predicted)


UNREADABLE = {
    "trailing comma": BROKEN,
    "empty": "",
    "not a number": '{"n": NaN}',
    "a list": "[]",
    "a string": '"x"',
    "two values": "{} {}",
    "single quotes": "{'a': 1}",
    "a control character": '{"a": "\x01"}',
    "a directory": None,
    "a link to another user's file": None,
}
READS = (
    ROLE_IMPORT + "\n"
    "try:\n    d.read_settings(sys.argv[2]); print('read')\n"
    "except d.Unreadable as e:\n    print('unreadable')\n"
)


def role_reads(host, path: str) -> str:
    """What the role's module makes of a daemon file, inside the host."""
    done = host.run(["/usr/bin/python3", "-c", READS, str(ROLE / "module_utils"), path])
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode().strip()


@pytest.mark.parametrize("name", UNREADABLE)
def test_what_the_program_cannot_read_the_prediction_cannot_either(host, name):
    docker_host(host)
    text = UNREADABLE[name]
    if name == "a directory":
        host.mkdir(DAEMON)
    elif name.startswith("a link"):
        # /tmp is sticky and everyone's: a file there of another user's is theirs to swap.
        host.write("/tmp/daemon.json", '{"registry-mirrors": []}')
        chown(host, "/tmp/daemon.json", 1000)
        host.symlink(DAEMON, "/tmp/daemon.json")
    else:
        host.write(DAEMON, text)
    assert role_reads(host, DAEMON) == "unreadable"
    # Enter declines the forced overwrite.
    done = host.zorvo("config:mirror", input="\n")
    assert done.returncode == 1, done.stdout.decode()
    assert "配置文件" in done.stdout.decode() and "失败" in done.stdout.decode()
    assert role_reads(host, DAEMON) == "unreadable"


def test_a_file_the_program_reads_the_prediction_reads(host):
    docker_host(host)
    host.write("/srv/docker/daemon.json", '{"registry-mirrors": []}')
    host.symlink(DAEMON, "/srv/docker/daemon.json")
    assert role_reads(host, DAEMON) == "read"
    assert host.zorvo("config:mirror", input="\n\n").returncode == 0


# (the daemon's line in `ps aux`, the command line it runs under when that is another, the file)
@pytest.mark.parametrize("daemon, runs_as, path", [
    ("/usr/sbin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock", None, DAEMON),
    ("/usr/bin/dockerd --config-file=/srv/docker/daemon.json", None, "/srv/docker/daemon.json"),
    ("/usr/bin/dockerd --config-file /srv/two/daemon.json", None, "/srv/two/daemon.json"),
    ("dockerd --config-file=/srv/a.json --config-file=/srv/b.json", None, "/srv/b.json"),
    ("/usr/bin/cri-dockerd --config-file=/srv/cri.json", None, DAEMON),
    ("/usr/sbin/dockerd -H=unix:///var/run/docker.sock", None, DAEMON),
    # The line is not the process's word: its id may have passed to another daemon since.
    ("/usr/bin/dockerd --config-file=/srv/listed.json",
     "/usr/bin/dockerd --config-file=/srv/own.json", DAEMON),
    ("/usr/bin/dockerd --config-file=/srv/listed.json", "/usr/bin/dockerd", DAEMON),
    ("/usr/bin/dockerd --config-file /srv/same.json",
     "/usr/sbin/dockerd --config-file=/srv/same.json -D", "/srv/same.json"),
    (None, None, DAEMON),
], ids=["the default", "--config-file=", "--config-file and the path", "the last of two",
        "cri-dockerd", "-H=", "the process names another file", "the process names none",
        "the process names the same file in the other form", "no daemon"])
def test_the_daemon_file_is_found_where_the_program_finds_it(host, daemon, runs_as, path):
    fake_ps(host, process_line(daemon) if daemon else None, runs_as=runs_as)
    fake_docker_tools(host)
    assert role_looks_up(host) == (path, "system")
    shown = host.zorvo("config:mirror", input="\n\n").stdout.decode()
    assert f"配置文件路径： {path}\n" in shown
    assert RELOAD_DECLINED in shown


LOOKS_UP = (
    ROLE_IMPORT + "\n"
    "print('\\n'.join(d.daemon_lookup()))\n"
)


# Where the host's users find the role: the checkout may lie in a directory only root can enter
# (mktemp's), so another user reads a copy.
HOST_ROLE = "/opt/zorvo-test/role"


def role_on_host(host) -> str:
    """Copies the role into the host where every user can read it; its path there."""
    for source in ROLE.rglob("*"):
        if source.is_file() and "__pycache__" not in source.parts:
            host.write(f"{HOST_ROLE}/{source.relative_to(ROLE)}", source.read_bytes())
    return HOST_ROLE


def role_looks_up(host, uid: int = 0) -> tuple[str, str]:
    """The daemon file and systemd scope the role's module finds, run inside the host by the
    user given, as a play run by that user runs it."""
    role = role_on_host(host)
    done = host.run(["/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                     "--", "/usr/bin/python3", "-c", LOOKS_UP, f"{role}/module_utils"])
    assert done.returncode == 0, done.stderr.decode()
    path, scope = done.stdout.decode().split("\n")[:2]
    return path, scope


SYNOSERVICE = "/usr/syno/sbin/synoservice --boot"


@pytest.mark.parametrize("marker, processes, synology", [
    (True, [], True),
    (False, [(0, "/", SYNOSERVICE)], True),
    (False, [(1000, "/", SYNOSERVICE)], False),
    (False, [(0, "/", "/usr/bin/tail -f /tmp/synoservice.log")], False),
    (False, [(1000, "/", SYNOSERVICE), (0, "/", "/usr/bin/sleep")], False),
    (False, [], False),
], ids=["a marker file", "root's synoservice", "uid 1000's synoservice",
        "root's program that only mentions it", "uid 1000's line, then root's sleep", "neither"])
def test_the_host_is_a_synology_where_the_program_says_so(host, marker, processes, synology):
    docker_host(host)
    fake_ps(host, ef=None)
    if marker:
        host.write("/etc/synoinfo.conf", "")
    host.hook("setup.sh", start_processes(processes))
    done = host.run(["/usr/bin/python3", "-c",
                     ROLE_IMPORT + "; print(d.is_synology())", str(ROLE / "module_utils")])
    assert done.stdout.decode() == f"{synology}\n", done.stderr.decode()
    shown = host.zorvo("remove:mirror", input="\n").stdout.decode()
    assert shown.startswith("群晖系统内核：") == synology, shown


@pytest.mark.parametrize(
    "command_line, environment, path", [d[1:] for d in ROOTLESS_DAEMONS],
    ids=[d[0] for d in ROOTLESS_DAEMONS],
)
def test_a_rootless_daemons_file_and_restart_are_found_where_the_program_finds_them(
        host, command_line, environment, path):
    """Run by the daemon's own user, the role finds the file the program edits and restarts
    through the user's systemd; run by root beside it, the system's as before."""
    fake_docker_tools(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [A]}))
    users_file(host, path)
    host.hook("setup.sh", start_processes([(ROOTLESS_USER, ROOTLESS_HOME, command_line,
                                            environment)]))
    assert role_looks_up(host, ROOTLESS_USER) == (path, "user")
    shown = as_user(host, "config:mirror", "\n").stdout.decode()
    assert shown.startswith(path_line(path)) and shown.endswith(USER_DECLINED), shown
    assert role_looks_up(host) == (DAEMON, "system")
    assert host.zorvo("config:mirror", input="\n").stdout.decode().startswith(path_line())


def play_on_host(host, play: str, *extra: str, uid: int = 0,
                 home: str = "/root") -> subprocess.CompletedProcess:
    """Runs a play of the role's modules on the host itself, as one machine runs the role, by
    the user given."""
    host.write("/opt/zorvo-test/play.yml", play)
    role = role_on_host(host)
    return host.run(
        ["/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--",
         "ansible-playbook", "-i", "localhost,", *extra,
         "-e", "ansible_python_interpreter=/usr/bin/python3", "/opt/zorvo-test/play.yml"],
        env=host.env(HOME=home, ANSIBLE_LIBRARY=f"{role}/library",
                     ANSIBLE_MODULE_UTILS=f"{role}/module_utils", ANSIBLE_NOCOLOR="1",
                     ANSIBLE_LOCAL_TEMP="/tmp/ansible-local"),
        timeout=120,
    )


def mirror_play(result_file: str) -> str:
    """The mirror step in check mode, its result written to the file, then the role's own
    handler notified, as the role notifies it when the running daemon does not follow its
    file."""
    return f"""\
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - zorvo_helper_mirror:
        program: {ZORVO}
      check_mode: true
      register: zorvo_helper_mirror_run
    - copy:
        content: "{{{{ zorvo_helper_mirror_run | to_json }}}}"
        dest: {result_file}
      check_mode: false
    - debug:
        msg: the running daemon does not follow its file
      changed_when: true
      notify: zorvo_helper restart docker
  handlers:
    - import_tasks: {HOST_ROLE}/handlers/main.yml
"""


def test_the_roles_handler_restarts_a_rootless_daemon_as_the_program_does(host):
    path = ROOTLESS_HOME + "/.config/docker/daemon.json"
    fake_docker_tools(host)
    for log in (CALLS_LOG, TIMES_LOG):
        host.write(log, "", mode=0o666)
    users_file(host, path)
    host.hook("setup.sh", start_processes([(ROOTLESS_USER, ROOTLESS_HOME, "dockerd",
                                            ROOTLESSKIT)]))
    done = play_on_host(host, mirror_play(ROOTLESS_HOME + "/result.json"), uid=ROOTLESS_USER,
                        home=ROOTLESS_HOME)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    result = json.loads(host.text(ROOTLESS_HOME + "/result.json"))
    assert (result["path"], result["unit"], result["scope"]) == (path, "docker", "user")
    assert result["changed"] and result["mirror"] == "first"
    handler = [call for call in host.calls() if call[0] == "systemctl"]
    host.write(CALLS_LOG, "", mode=0o666)
    as_user(host, "config:mirror", "y\n")
    assert handler == [call for call in host.calls() if call[0] == "systemctl"] == [
        ["systemctl", "--user", "daemon-reload"], ["systemctl", "--user", "restart", "docker"]]


def shown_entries() -> list[str]:
    """Mirror entries with characters a terminal would obey or that change how text reads,
    beside ordinary ones: each format character range's ends and neighbours, and every
    character Python's own Unicode data takes as a format character."""
    import sys
    import unicodedata

    docker = role_docker_module()
    edges = "".join(chr(c) for first, last in docker.FORMAT_CHARACTERS
                    for c in (first - 1, first, last, last + 1))
    formats = "".join(chr(c) for c in range(0x80, sys.maxunicode + 1)
                      if unicodedata.category(chr(c)) == "Cf")
    return [
        "https://reordered.example/\u202eexe.txt\u202c", "zero\u200bwidth\ufeff\u2060",
        "c1 \u0085\u009b31m del \x7f esc \x1b[2J", "tags \U000e0001\U000e0041\U000e007f",
        "lines \u2028\u2029 marks \u061c\u00ad", "中文 \u00a0é ok", edges, formats,
    ]


def test_text_from_the_daemon_file_is_shown_as_the_program_shows_it(host):
    """The program shows the file's entries escaped; the role's diff of the same file shows
    them as the program does, never as the terminal would take them."""
    docker = role_docker_module()
    entries = shown_entries()
    docker_host(host)
    text = json.dumps({"registry-mirrors": entries}, ensure_ascii=False)
    host.write(DAEMON, text)
    shown = host.zorvo("remove:mirror", input="\n").stdout.decode()
    assert "\n[" + " ".join(docker.shown_text(entry) for entry in entries) + "]\n" in shown
    # In check mode the handler runs nothing.
    done = play_on_host(host, mirror_play("/opt/zorvo-test/result.json"), "--check", "--diff")
    output = done.stdout.decode()
    assert done.returncode == 0, output + done.stderr.decode()
    diff = json.loads(host.text("/opt/zorvo-test/result.json"))["diff"]
    assert diff["before"] == docker.shown_text(text) + "\n"
    assert not any(docker.shown_text(c) != c for c in output + diff["after"] if c != "\n")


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
