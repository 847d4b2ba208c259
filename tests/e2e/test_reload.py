"""The restart offer at the end of both mirror commands: the programs it runs, in order, the
output it shows, and the pause after restarting a snap-installed Docker."""

import pytest

from mirror_fixtures import (
    ALREADY, DAEMON, LOOKUP, MIRROR, NOT_FOUND, RELOAD_CALLS, RELOAD_DECLINED, RELOAD_QUESTION,
    RELOAD_START, SYNOLOGY_CHECK, daemon_text, docker_host, fake_snap, path_line,
    reload_accepted, shown, times,
)
from throwaway_host import SMALL_PEAK_KIB, ZORVO

INFO = "Client:\n Context:    default\n\nServer:\n Server Version: 20.10.24\n"

# Both commands reach the offer without writing: the mirror already first, or nothing to remove.
COMMANDS = [
    pytest.param("config:mirror", f"[{MIRROR}]\n" + ALREADY, id="config:mirror"),
    pytest.param("remove:mirror", "[https://a.example]\n" + NOT_FOUND, id="remove:mirror"),
]


def ready(host, command):
    docker_host(host, docker_info=INFO)
    mirrors = [MIRROR] if command == "config:mirror" else ["https://a.example"]
    host.write(DAEMON, daemon_text({"registry-mirrors": mirrors}))


@pytest.mark.parametrize("command, before", COMMANDS)
@pytest.mark.parametrize("answer", ["\n", "n\n", "N \n"], ids=["default", "n", "N"])
def test_declined_runs_nothing(host, command, before, answer):
    ready(host, command)
    fake_snap(host, docker=True)
    result = host.zorvo(command, input=answer)
    assert result.stdout.decode() == path_line() + before + RELOAD_QUESTION + RELOAD_DECLINED
    # Not even the snap check is made.
    assert host.calls() == [SYNOLOGY_CHECK, LOOKUP, LOOKUP]


@pytest.mark.parametrize("command, before", COMMANDS)
def test_accepted_without_snap(host, command, before):
    ready(host, command)
    result = host.zorvo(command, input="y\n")
    assert result.stdout.decode() == (
        path_line() + before + RELOAD_QUESTION + reload_accepted(INFO)
    )
    assert host.calls() == [SYNOLOGY_CHECK, LOOKUP, LOOKUP] + RELOAD_CALLS


def test_accepted_with_snap_restarts_the_snap_service_and_pauses(host):
    ready(host, "config:mirror")
    fake_snap(host, docker=True)
    result = host.zorvo("config:mirror", input="Y\n")
    assert result.stdout.decode() == (
        path_line() + f"[{MIRROR}]\n" + ALREADY + RELOAD_QUESTION + reload_accepted(INFO, snap=True)
    )
    assert host.calls() == [
        SYNOLOGY_CHECK, LOOKUP, LOOKUP,
        ["systemctl", "daemon-reload"],
        ["snap", "list"],
        ["systemctl", "restart", "snap.docker.dockerd"],
        ["docker", "info"],
    ]
    stamps = times(host)
    assert stamps["info"] - stamps["restart snap.docker.dockerd"] >= 1_000_000_000


def test_snap_without_a_docker_package_restarts_the_plain_service(host):
    ready(host, "config:mirror")
    fake_snap(host, docker=False)
    result = host.zorvo("config:mirror", input="y\n")
    assert result.stdout.decode() == (
        path_line() + f"[{MIRROR}]\n" + ALREADY + RELOAD_QUESTION
        + RELOAD_START
        + shown("systemctl daemon-reload", "")
        # The snap list's pipeline ends in a grep that selects nothing.
        + "exit status 1\n"
        + shown("systemctl restart docker", "")
        + shown("docker info", INFO)
    )
    assert host.calls() == [
        SYNOLOGY_CHECK, LOOKUP, LOOKUP,
        ["systemctl", "daemon-reload"],
        ["snap", "list"],
        ["systemctl", "restart", "docker"],
        ["docker", "info"],
    ]


def test_without_systemctl_each_step_still_runs(host):
    ready(host, "config:mirror")
    host.remove("/usr/bin/systemctl")
    host.remove("/opt/zorvo-test/bin/systemctl")
    result = host.zorvo("config:mirror", input="y\n")
    missing = 'exec: "systemctl": executable file not found in $PATH\n'
    assert result.stdout.decode() == (
        path_line() + f"[{MIRROR}]\n" + ALREADY + RELOAD_QUESTION
        + RELOAD_START
        + "执行：systemctl daemon-reload ...\n" + missing + "\n"
        + "执行：systemctl restart docker ...\n" + missing + "\n"
        + shown("docker info", INFO)
    )
    assert host.calls()[-1] == ["docker", "info"]


def test_failing_programs_show_their_status_and_output(host):
    ready(host, "config:mirror")
    host.fake("systemctl", 'echo "Failed to $1: unit not found."; exit 5')
    host.fake("docker", "printf 'Client: partial'; exit 1")
    result = host.zorvo("config:mirror", input="y\n")
    assert result.stdout.decode() == (
        path_line() + f"[{MIRROR}]\n" + ALREADY + RELOAD_QUESTION
        + RELOAD_START
        + "执行：systemctl daemon-reload ...\n"
        + "exit status 5\nFailed to daemon-reload: unit not found.\n\n"
        + "执行：systemctl restart docker ...\nexit status 5\nFailed to restart: unit not found.\n\n"
        + "执行：docker info ...\nexit status 1\nClient: partial\n"
    )


def test_styles_with_colour_on(host):
    ready(host, "config:mirror")
    host.remove("/usr/bin/systemctl")
    host.remove("/opt/zorvo-test/bin/systemctl")
    result = host.zorvo("config:mirror", input="y\n", env=host.env(TERM="xterm"))
    notice, error, success, reset = "\x1b[1;36m", "\x1b[97;41m", "\x1b[1;32m", "\x1b[0m"
    missing = f'{error}exec: "systemctl": executable file not found in $PATH{reset}\n'
    assert result.stdout.decode() == (
        f"{notice}配置文件路径： {DAEMON}{reset}\n[{MIRROR}]\n{success}您已经配置过Quelm镜像{reset}\n"
        + RELOAD_QUESTION
        + f"{notice}即将重新加载Docker配置，并且重启Docker{reset}\n"
        + f"{notice}执行：systemctl daemon-reload ...{reset}\n{missing}\n"
        + f"{notice}执行：systemctl restart docker ...{reset}\n{missing}\n"
        + f"{notice}执行：docker info ...{reset}\n{INFO}\n"
    )


def test_what_docker_info_says_is_shown_not_obeyed(host):
    """A swarm node's name, a label or a warning reaches `docker info` from the daemon and from
    other machines: a terminal's control sequence in it is shown escaped."""
    ready(host, "config:mirror")
    host.fake("docker", "printf 'Name: node\\033]0;owned\\007\\r\\n Labels:\\tx\\033[2J\\n'")
    result = host.zorvo("config:mirror", input="y\n")
    assert result.stdout.decode().endswith(
        "执行：docker info ...\nName: node\\x1b]0;owned\\x07\\x0d\n Labels:\tx\\x1b[2J\n\n")


MIB = 1 << 20
PEAK = "/opt/zorvo-test/peak-kib"


@pytest.mark.parametrize("status", [0, 1], ids=["then ends well", "then fails"])
def test_a_docker_info_that_writes_without_end_is_shown_to_1_mib(host, status):
    """`docker info` against a daemon that answers without end: 200 MiB of output. The program
    reads it all (docker info ends as it would) but keeps 1 MiB, so its memory stays small, and
    the step's outcome is the program's."""
    ready(host, "config:mirror")
    host.fake("docker", f"head -c {200 * MIB} /dev/zero | tr '\\0' x; exit {status}")
    result = host.run(["/usr/bin/time", "-f", "%M", "-o", PEAK, str(ZORVO), "config:mirror"],
                      input="y\n")
    shown_info = "x" * MIB + f" ... ({199 * MIB} more bytes not shown)"
    failure = "exit status 1\n" if status else ""
    assert result.stdout.decode() == (
        path_line() + f"[{MIRROR}]\n" + ALREADY + RELOAD_QUESTION
        + RELOAD_START
        + shown("systemctl daemon-reload", "") + shown("systemctl restart docker", "")
        + f"执行：docker info ...\n{failure}{shown_info}\n"
    )
    assert result.returncode == status
    assert int(host.text(PEAK).split()[-1]) < SMALL_PEAK_KIB
