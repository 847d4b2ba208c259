"""The Ansible role of contrib/ansible applied by ansible-playbook, over SSH, to a fleet of
throwaway hosts: each host's daemon file, the restarts its systemctl saw, a Synology host left
alone, a host with a broken daemon file and one whose restart fails both failed while the
others are done, a second run that changes nothing, removal, and the account written through
a pseudo-terminal with its password in no output, log, argument list or environment.

Check mode predicts exactly what the real run then changes and writes nothing; a host whose
restart failed is mended on the next run; bad variables fail before any host changes; an
unexpected question fails the host at once."""

from __future__ import annotations

import hashlib
import json
import os
import threading
import time

import pytest

from account_dialogue import DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, MIRRORS, masked
from ansible_controller import (
    A, ACCOUNT, AUTH, BINARY, BROKEN, CLIENT_FILE, Controller, PASSWORD, PEXPECT, PROGRAM, Play,
    assert_no_secret, write_dist,
)
from mirror_fixtures import (
    DAEMON, MIRROR, RELOAD_CALLS, daemon_text, docker_host, etc_docker_names, fake_ps,
    process_line,
)
from ssh_fleet import Fleet
from throwaway_host import TEST_DIR, ZORVO, changed_paths, snapshot
from token_server import TOKEN_PATH, TokenServer


MIRROR_TASK = "zorvo_helper : Run zorvo-helper's mirror command"
ACCOUNT_TASK = "zorvo_helper : Sign in and write the registry credentials"
CONVERGE_TASK = "zorvo_helper : Restart Docker when the running daemon does not follow its file"
RESTART_HANDLER = "zorvo_helper : Restart Docker"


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


# How the role asks the running daemon for its mirrors; not a part of any restart.
MIRRORS_QUERY = ["docker", "info", "--format", "{{json .RegistryConfig.Mirrors}}"]
# The Docker step's question for the daemon's version and image store.
STORE_QUERY = ["docker", "info", "--format", "{{json .}}"]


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
            if call[0] in ("systemctl", "docker") and call not in (MIRRORS_QUERY, STORE_QUERY)]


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
    # Names that would reach paths and TOML: an upstream that leaves containerd's directory,
    # a mirror host with DEL, a credential host with a line end (shown as JSON, in the JSON of
    # the task's result).
    ('{"zorvo_helper_runtimes": ["containerd"], "zorvo_helper_mirror_hosts":'
     ' {"docker.io": "docker.quelm.example", "../../../etc/cron.d": "x.quelm.example"}}',
     'zorvo_helper_mirror_hosts has what is no host name: \\"../../../etc/cron.d\\"'),
    ('{"zorvo_helper_mirror_hosts": {"docker.io": "docker.quelm.example\\u007f"}}',
     'zorvo_helper_mirror_hosts has what is no host name: \\"docker.quelm.example\\\\u007f'),
    ('{"zorvo_helper_runtime_credential_hosts": ["k8s.quelm.example\\ninjected = 1"]}',
     'zorvo_helper_runtime_credential_hosts has what is no host name: '
     '\\"k8s.quelm.example\\\\ninjected = 1\\"'),
], ids=["registries a list", "an unknown registry", "a bad state", "a bad timeout",
        "a bad restart", "an account without a password", "an upstream with dot segments",
        "a mirror host with DEL", "a credential host with a line end"])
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
