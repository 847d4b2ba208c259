"""`config:mirror` on a Linux Docker host: the mirror goes first in registry-mirrors, everything
else in the daemon file stays, and the restart is offered after every outcome but a refused
overwrite or a failed write."""

import re
import stat
from datetime import datetime, timedelta

import pexpect
import pytest

from mirror_fixtures import (
    ALREADY, BACKUP_NAME, DAEMON, DONE, ENDED, FIRST_QUESTION, FORCE_QUESTION, LOOKUP, MIRROR,
    RELOAD_DECLINED, RELOAD_QUESTION, SYNOLOGY_CHECK, daemon_text, docker_host, etc_docker_names,
    missing_line, path_line, process_line,
)

A, B = "https://a.example", "https://b.example"

# (name, daemon file or None, answers, list line and what follows it, file afterwards or None
# when it must stay as it was)
CASES = [
    (
        "no file",
        None,
        "\n",
        missing_line() + "[]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED,
        daemon_text({"registry-mirrors": [MIRROR]}),
    ),
    (
        "two other mirrors",
        daemon_text({"registry-mirrors": [A, B]}),
        "\n",
        f"[{A} {B}]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED,
        daemon_text({"registry-mirrors": [MIRROR, A, B]}),
    ),
    (
        "the mirror first, a copy further down",
        daemon_text({"registry-mirrors": [MIRROR, A, MIRROR]}),
        "\n",
        f"[{MIRROR} {A} {MIRROR}]\n" + ALREADY + RELOAD_QUESTION + RELOAD_DECLINED,
        None,
    ),
    (
        "the mirror later, answer yes",
        daemon_text({"registry-mirrors": [A, MIRROR, B, MIRROR]}),
        "y\n\n",
        f"[{A} {MIRROR} {B} {MIRROR}]\n"
        + FIRST_QUESTION + DONE + RELOAD_QUESTION + RELOAD_DECLINED,
        daemon_text({"registry-mirrors": [MIRROR, A, B]}),
    ),
    (
        "the mirror later, Enter takes yes",
        daemon_text({"registry-mirrors": [A, MIRROR, B, MIRROR]}),
        "\n\n",
        f"[{A} {MIRROR} {B} {MIRROR}]\n"
        + FIRST_QUESTION + DONE + RELOAD_QUESTION + RELOAD_DECLINED,
        daemon_text({"registry-mirrors": [MIRROR, A, B]}),
    ),
    (
        "the mirror later, answer no",
        daemon_text({"registry-mirrors": [A, MIRROR, B, MIRROR]}),
        "n\n\n",
        f"[{A} {MIRROR} {B} {MIRROR}]\n"
        + FIRST_QUESTION + ENDED + RELOAD_QUESTION + RELOAD_DECLINED,
        None,
    ),
    (
        "a trailing slash is another entry",
        daemon_text({"registry-mirrors": [MIRROR + "/"]}),
        "\n",
        f"[{MIRROR}/]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED,
        daemon_text({"registry-mirrors": [MIRROR, MIRROR + "/"]}),
    ),
    (
        "a value that is not a list",
        daemon_text({"debug": True, "registry-mirrors": A}),
        "\n",
        "[]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED,
        daemon_text({"debug": True, "registry-mirrors": [MIRROR]}),
    ),
    (
        "elements of other kinds are carried along",
        '{"registry-mirrors": [null, true, 2.5, ["x", 1], {"b": "y", "a": false}, "' + A + '"]}',
        "\n",
        f"[<nil> true 2.5 [x 1] map[a:false b:y] {A}]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED,
        daemon_text(
            {"registry-mirrors": [MIRROR, None, True, 2.5, ["x", 1], {"a": False, "b": "y"}, A]}
        ),
    ),
]


@pytest.mark.parametrize(
    "before, answers, screen, after",
    [case[1:] for case in CASES],
    ids=[case[0] for case in CASES],
)
def test_installation(host, before, answers, screen, after):
    docker_host(host)
    if before is not None:
        host.write(DAEMON, before)
    result = host.zorvo("config:mirror", input=answers)
    assert result.returncode == 0
    assert result.stdout.decode() == path_line() + screen
    assert result.stderr == b""
    assert host.text(DAEMON) == (after if after is not None else before)
    # The path is looked up for the notice, for the read and, when it writes, for the write.
    lookups = 3 if after is not None else 2
    assert host.calls() == [SYNOLOGY_CHECK] + [LOOKUP] * lookups
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


BROKEN = '{\n  "log-level": "debug",\n  "data-root": "/srv/docker",\n}\n'
READ_ERROR = r"读取配置文件失败: 解析配置文件失败: [^\n]+\n"


def test_syntax_error_overwritten_on_yes_keeps_a_backup(host):
    docker_host(host)
    host.write(DAEMON, BROKEN, mode=0o640)
    before = datetime.now().replace(microsecond=0)
    result = host.zorvo("config:mirror", input="y\n\n")
    after = datetime.now()
    screen = result.stdout.decode()
    match = re.fullmatch(
        re.escape(path_line())
        + READ_ERROR
        + re.escape(FORCE_QUESTION)
        + re.escape("原配置文件已备份到： ")
        + r"(/etc/docker/daemon\.json\.bak-\d{8}-\d{6})\n"
        + re.escape("[]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED),
        screen,
    )
    assert match, screen
    backup = match.group(1)
    # The name carries the local time of the copy.
    stamp = datetime.strptime("".join(BACKUP_NAME.search(backup).groups()), "%Y%m%d%H%M%S")
    assert before - timedelta(seconds=1) <= stamp <= after
    # Byte for byte, with the old file's mode.
    assert host.read(backup) == BROKEN.encode()
    assert stat.S_IMODE(host.stat(backup).st_mode) == 0o640
    # Everything the old file held is replaced by the forced map.
    assert host.text(DAEMON) == daemon_text({"log-level": "error", "registry-mirrors": [MIRROR]})
    assert host.calls() == [SYNOLOGY_CHECK] + [LOOKUP] * 3


def test_syntax_error_left_alone_by_default(host):
    docker_host(host)
    host.write(DAEMON, BROKEN)
    result = host.zorvo("config:mirror", input="\n")
    screen = result.stdout.decode()
    expected = re.escape(path_line()) + READ_ERROR + re.escape(FORCE_QUESTION)
    assert re.fullmatch(expected, screen), screen
    assert host.text(DAEMON) == BROKEN
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")
    assert host.calls() == [SYNOLOGY_CHECK] + [LOOKUP] * 2


def test_a_directory_in_place_of_the_file_cannot_be_kept_so_nothing_is_written(host):
    docker_host(host)
    host.mkdir(DAEMON)
    result = host.zorvo("config:mirror", input="y\n")
    assert result.stdout.decode() == (
        path_line()
        # The settings file's own read error carries the same words in front of the cause.
        + f"读取配置文件失败: 读取配置文件失败: read {DAEMON}: is a directory\n"
        + FORCE_QUESTION
        + f"备份原配置文件失败，read {DAEMON}: is a directory\n"
    )
    assert stat.S_ISDIR(host.stat(DAEMON).st_mode)
    assert host.calls() == [SYNOLOGY_CHECK] + [LOOKUP] * 2


def test_a_read_only_directory_gets_no_backup_and_no_write(host):
    docker_host(host)
    host.write(DAEMON, BROKEN)
    host.hook("setup.sh", "mount --bind /etc/docker /etc/docker\n"
                          "mount -o remount,bind,ro /etc/docker\n")
    result = host.zorvo("config:mirror", input="y\n")
    screen = result.stdout.decode()
    assert re.fullmatch(
        re.escape(path_line())
        + READ_ERROR
        + re.escape(FORCE_QUESTION)
        + re.escape(f"备份原配置文件失败，open {DAEMON}.bak-")
        + r"\d{8}-\d{6}: read-only file system\n",
        screen,
    ), screen
    assert host.text(DAEMON) == BROKEN
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


def test_the_file_the_running_daemon_names_is_edited(host):
    path = "/srv/docker/daemon.json"
    docker_host(host, daemon_line=process_line("dockerd --config-file=" + path))
    host.write(path, daemon_text({"registry-mirrors": [A]}))
    result = host.zorvo("config:mirror", input="\n")
    assert result.stdout.decode() == (
        path_line(path) + f"[{A}]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED
    )
    assert host.text(path) == daemon_text({"registry-mirrors": [MIRROR, A]})
    assert not host.exists(DAEMON)


def test_on_a_terminal(host):
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [A, MIRROR]}))
    child = host.spawn_zorvo("config:mirror")
    child.expect_exact(FIRST_QUESTION.encode())
    child.sendline(b"y")
    child.expect_exact(DONE.encode().replace(b"\n", b"\r\n"))
    child.expect_exact(RELOAD_QUESTION.encode())
    child.sendline(b"")
    child.expect_exact(RELOAD_DECLINED.encode().replace(b"\n", b"\r\n"))
    child.expect_exact(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert host.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR, A]})


NOTICE, SUCCESS, WARNING, ERROR = "\x1b[1;36m", "\x1b[1;32m", "\x1b[1;33m", "\x1b[97;41m"
WARN_TAG, RESET = "\x1b[0;1;33m", "\x1b[0m"


def test_styles_with_colour_on(host):
    docker_host(host)
    host.write(DAEMON, BROKEN)
    result = host.zorvo("config:mirror", input="y\n\n", env=host.env(TERM="xterm"))
    screen = result.stdout.decode()
    pattern = (
        re.escape(f"{NOTICE}配置文件路径： {DAEMON}{RESET}\n{ERROR}读取配置文件失败: 解析配置文件失败: ")
        + r"[^\n]+"
        + re.escape(f"\n{RESET}{WARN_TAG}是否继续强行配置，且覆盖原配置文件？{RESET}，默认:n [y/n] ")
        + re.escape(f"{NOTICE}原配置文件已备份到： {DAEMON}.bak-")
        + r"\d{8}-\d{6}"
        + re.escape(
            f"{RESET}\n[]\n{SUCCESS}配置完成{RESET}\n{RELOAD_QUESTION}"
            f"{WARNING}未重新加载启动Docker，请手动执行以下命令以便生效！！！{RESET}\n"
            f"{WARNING}systemctl daemon-reload && systemctl restart docker{RESET}\n"
        )
    )
    assert re.fullmatch(pattern, screen), screen


def test_config_runs_the_installation_first(host):
    # `config` goes on to the account dialogue afterwards; only the mirror part is looked at.
    docker_host(host)
    result = host.zorvo("config", input="\n")
    assert result.stdout.decode().startswith(
        path_line() + missing_line() + "[]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED
    )
    assert host.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR]})

