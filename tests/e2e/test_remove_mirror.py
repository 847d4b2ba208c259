"""`remove:mirror` on a Linux Docker host: every copy of the mirror leaves registry-mirrors,
everything else stays, and the restart is offered when there was a list to look at."""

import re

import pytest

from mirror_fixtures import (
    DAEMON, LOOKUP, MIRROR, NO_LIST, NOT_FOUND, RELOAD_CALLS, RELOAD_DECLINED, RELOAD_QUESTION,
    REMOVED, REMOVING, SYNOLOGY_CHECK, daemon_text, docker_host, missing_line, path_line,
    reload_accepted,
)

A, B = "https://a.example", "https://b.example"

# (name, daemon file or None, what follows the path line, file afterwards or None when it must
# stay as it was); every answer is the default.
CASES = [
    (
        "the mirror alone",
        daemon_text({"registry-mirrors": [MIRROR]}),
        f"[{MIRROR}]\n" + REMOVING + RELOAD_QUESTION + RELOAD_DECLINED + REMOVED,
        daemon_text({"registry-mirrors": []}),
    ),
    (
        "every copy among others",
        daemon_text({"log-level": "warn", "registry-mirrors": [A, MIRROR, B, MIRROR]}),
        f"[{A} {MIRROR} {B} {MIRROR}]\n" + REMOVING + RELOAD_QUESTION + RELOAD_DECLINED + REMOVED,
        daemon_text({"log-level": "warn", "registry-mirrors": [A, B]}),
    ),
    (
        "nothing to remove",
        daemon_text({"registry-mirrors": [A, B, MIRROR + "/"]}),
        f"[{A} {B} {MIRROR}/]\n" + NOT_FOUND + RELOAD_QUESTION + RELOAD_DECLINED,
        None,
    ),
    (
        "an empty list",
        daemon_text({"registry-mirrors": []}),
        "[]\n" + NOT_FOUND + RELOAD_QUESTION + RELOAD_DECLINED,
        None,
    ),
    (
        "no list",
        daemon_text({"log-level": "warn"}),
        NO_LIST,
        None,
    ),
    (
        "a null list",
        '{"registry-mirrors": null}',
        NO_LIST,
        None,
    ),
    (
        "a value that is not a list",
        daemon_text({"registry-mirrors": MIRROR}),
        NO_LIST,
        None,
    ),
    (
        "no file",
        None,
        missing_line() + NO_LIST,
        None,
    ),
]


@pytest.mark.parametrize(
    "before, screen, after", [case[1:] for case in CASES], ids=[case[0] for case in CASES]
)
def test_removal(host, before, screen, after):
    docker_host(host)
    if before is not None:
        host.write(DAEMON, before)
    result = host.zorvo("remove:mirror", input="\n")
    assert result.returncode == 0
    assert result.stdout.decode() == path_line() + screen
    assert result.stderr == b""
    if before is None:
        assert not host.exists(DAEMON)
    else:
        assert host.text(DAEMON) == (after if after is not None else before)
    lookups = 3 if after is not None else 2
    assert host.calls() == [SYNOLOGY_CHECK] + [LOOKUP] * lookups


def test_success_is_reported_after_an_accepted_restart(host):
    docker_host(host, docker_info="Server Version: 20.10.24\n")
    host.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR, A]}))
    result = host.zorvo("remove:mirror", input="y\n")
    assert result.stdout.decode() == (
        path_line()
        + f"[{MIRROR} {A}]\n"
        + REMOVING
        + RELOAD_QUESTION
        + reload_accepted("Server Version: 20.10.24\n")
        + REMOVED
    )
    assert host.text(DAEMON) == daemon_text({"registry-mirrors": [A]})
    assert host.calls() == [SYNOLOGY_CHECK] + [LOOKUP] * 3 + RELOAD_CALLS


def test_an_unreadable_file_is_reported_and_left_alone(host):
    docker_host(host)
    broken = '{"registry-mirrors": ["' + MIRROR + '"],}'
    host.write(DAEMON, broken)
    result = host.zorvo("remove:mirror", input="y\n")
    screen = result.stdout.decode()
    # No question at all: not even the answer given is read.
    assert re.fullmatch(
        re.escape(path_line()) + r"读取配置文件失败: 解析配置文件失败: [^\n]+\n", screen
    ), screen
    assert host.text(DAEMON) == broken
    assert host.calls() == [SYNOLOGY_CHECK] + [LOOKUP] * 2


def test_a_failed_write_is_reported_without_restart_or_success(host):
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR]}))
    host.hook("setup.sh", "mount --bind /etc/docker /etc/docker\n"
                          "mount -o remount,bind,ro /etc/docker\n")
    result = host.zorvo("remove:mirror", input="y\n")
    screen = result.stdout.decode()
    assert screen.startswith(
        path_line() + f"[{MIRROR}]\n" + REMOVING + "配置文件写入失败，写入配置文件失败: "
    ), screen
    assert screen.count("\n") == 4 and RELOAD_QUESTION not in screen and REMOVED not in screen
    assert host.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR]})


NOTICE, SUCCESS, WARNING, RESET = "\x1b[1;36m", "\x1b[1;32m", "\x1b[1;33m", "\x1b[0m"


@pytest.mark.parametrize(
    "before, screen",
    [
        (
            daemon_text({"registry-mirrors": [MIRROR]}),
            f"[{MIRROR}]\n{SUCCESS}正在移除Quelm镜像配置...{RESET}\n{RELOAD_QUESTION}"
            f"{WARNING}未重新加载启动Docker，请手动执行以下命令以便生效！！！{RESET}\n"
            f"{WARNING}systemctl daemon-reload && systemctl restart docker{RESET}\n"
            f"{SUCCESS}Quelm镜像配置移除成功{RESET}\n",
        ),
        (
            daemon_text({}),
            f"{WARNING}因为不存在Quelm镜像配置，所以您不需要移除配置！{RESET}\n",
        ),
    ],
    ids=["removed", "no list"],
)
def test_styles_with_colour_on(host, before, screen):
    docker_host(host)
    host.write(DAEMON, before)
    result = host.zorvo("remove:mirror", input="\n", env=host.env(TERM="xterm"))
    assert result.stdout.decode() == f"{NOTICE}配置文件路径： {DAEMON}{RESET}\n" + screen
