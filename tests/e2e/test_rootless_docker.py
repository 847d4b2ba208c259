"""A rootless Docker daemon (RootlessKit) runs as its user, usually without --config-file, and
reads $XDG_CONFIG_HOME/docker/daemon.json, or $HOME/.config/docker/daemon.json, of its own
environment. Run by that user, the mirror commands edit that file and restart the daemon through
the user's systemd; root's runs beside it are as before. The processes are real (a `sleep` under
the daemon's name, with the environment RootlessKit gives it) and the real `ps` lists them; only
systemctl and docker are fakes."""

import pytest

from mirror_fixtures import (
    DAEMON, DONE, MIRROR, RELOAD_CALLS, RELOAD_QUESTION, RELOAD_START, TIMES_LOG, daemon_text, fake_docker_tools, missing_line, path_line, reload_accepted, shown,
    start_processes,
)
from throwaway_host import (
    CALLS_LOG, FAKE_BIN, SYSTEM_PATH, ZORVO, changed_paths, chown, snapshot,
)

USER = 1000
HOME = "/home/u"
A = "https://a.example"
BEFORE = daemon_text({"registry-mirrors": [A]})
AFTER = daemon_text({"registry-mirrors": [MIRROR, A]})
ROOTLESSKIT = {"HOME": HOME, "ROOTLESSKIT_STATE_DIR": f"/run/user/{USER}/dockerd-rootless",
               "PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": f"/run/user/{USER}"}
CONFIG_HOME = {**ROOTLESSKIT, "XDG_CONFIG_HOME": HOME + "/.cfg"}

USER_DECLINED = (
    "未重新加载启动Docker，请手动执行以下命令以便生效！！！\n"
    "systemctl --user daemon-reload && systemctl --user restart docker\n"
)
USER_ACCEPTED = (
    RELOAD_START
    + shown("systemctl --user daemon-reload", "")
    + shown("systemctl --user restart docker", "")
    + shown("docker info", "")
)
USER_CALLS = [
    ["systemctl", "--user", "daemon-reload"], ["systemctl", "--user", "restart", "docker"],
    ["docker", "info"],
]

# (name, the daemon's command line, its environment, the file it reads)
DAEMONS = [
    ("with XDG_CONFIG_HOME", "dockerd", CONFIG_HOME, HOME + "/.cfg/docker/daemon.json"),
    ("without XDG_CONFIG_HOME", "dockerd", ROOTLESSKIT, HOME + "/.config/docker/daemon.json"),
    ("with an empty XDG_CONFIG_HOME", "dockerd", {**ROOTLESSKIT, "XDG_CONFIG_HOME": ""},
     HOME + "/.config/docker/daemon.json"),
    ("with --config-file", "/usr/bin/dockerd --config-file=" + HOME + "/custom.json",
     CONFIG_HOME, HOME + "/custom.json"),
]


def users_file(host, path: str, text: str | None = BEFORE) -> None:
    """The user's home with the file (or only its directory's parents, for None), all the
    user's own."""
    host.mkdir(HOME)
    chown(host, HOME, USER)
    directory = path.rsplit("/", 1)[0]
    host.mkdir(directory)
    for current in _between(HOME, directory):
        chown(host, current, USER)
    if text is not None:
        host.write(path, text)
        chown(host, path, USER)


def _between(top: str, directory: str) -> list[str]:
    parts = directory[len(top):].strip("/").split("/")
    return [top + "/" + "/".join(parts[: i + 1]) for i in range(len(parts)) if parts[0]]


def as_user(host, command: str, answer: str):
    # The program's own environment names another directory: the daemon's is what counts.
    return host.run(
        ["/usr/bin/setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", "--",
         str(ZORVO), command],
        input=answer, env=host.env(HOME=HOME, XDG_CONFIG_HOME="/tmp/not-the-daemons"),
    )


@pytest.mark.parametrize(
    "command_line, environment, path", [d[1:] for d in DAEMONS], ids=[d[0] for d in DAEMONS]
)
def test_the_users_rootless_daemon_has_its_own_file_and_service(
        host, command_line, environment, path):
    fake_docker_tools(host)
    host.write(DAEMON, BEFORE)
    users_file(host, path)
    host.hook("setup.sh", start_processes([(USER, HOME, command_line, environment)]))
    before = snapshot(host)
    result = as_user(host, "config:mirror", "\n")
    assert result.stdout.decode() == (
        path_line(path) + f"[{A}]\n" + DONE + RELOAD_QUESTION + USER_DECLINED
    )
    assert host.text(path) == AFTER
    assert changed_paths(before, snapshot(host)) == {path}


def test_the_users_rootless_daemon_is_restarted_through_the_users_systemd(host):
    fake_docker_tools(host)
    # The fakes note their calls in files the user may write.
    for log in (CALLS_LOG, TIMES_LOG):
        host.write(log, "", mode=0o666)
    path = HOME + "/.config/docker/daemon.json"
    users_file(host, path, daemon_text({"registry-mirrors": [MIRROR, A]}))
    host.hook("setup.sh", start_processes([(USER, HOME, "dockerd", ROOTLESSKIT)]))
    result = as_user(host, "remove:mirror", "y\n")
    assert result.stdout.decode() == (
        path_line(path) + f"[{MIRROR} {A}]\n" + "正在移除Quelm镜像配置...\n" + RELOAD_QUESTION
        + USER_ACCEPTED + "Quelm镜像配置移除成功\n"
    )
    assert host.text(path) == BEFORE
    assert host.calls() == USER_CALLS


def test_a_missing_file_of_the_rootless_daemon_is_made_with_its_directory(host):
    fake_docker_tools(host)
    path = HOME + "/.config/docker/daemon.json"
    users_file(host, HOME + "/.config/x", None)
    host.hook("setup.sh", start_processes([(USER, HOME, "dockerd", ROOTLESSKIT)]))
    result = as_user(host, "config:mirror", "\n")
    assert result.stdout.decode() == (
        path_line(path) + missing_line(path) + "[]\n" + DONE + RELOAD_QUESTION + USER_DECLINED
    )
    assert host.text(path) == daemon_text({"registry-mirrors": [MIRROR]})
    assert host.stat(HOME + "/.config/docker").st_uid == USER
    assert host.stat(path).st_uid == USER


ROOTS = "/usr/sbin/dockerd --config-file=/srv/docker/daemon.json"


@pytest.mark.parametrize(
    "processes, path",
    [
        ([(USER, HOME, "dockerd", CONFIG_HOME), (0, "/", ROOTS)], "/srv/docker/daemon.json"),
        ([(USER, HOME, "dockerd", CONFIG_HOME)], DAEMON),
    ],
    ids=["root's daemon beside it", "only the user's daemon"],
)
def test_roots_run_beside_a_rootless_daemon_is_as_before(host, processes, path):
    fake_docker_tools(host)
    users_file(host, HOME + "/.cfg/docker/daemon.json")
    host.write(path, BEFORE)
    host.hook("setup.sh", start_processes(processes))
    before = snapshot(host)
    result = host.zorvo("config:mirror", input="y\n")
    assert result.stdout.decode() == (
        path_line(path) + f"[{A}]\n" + DONE + RELOAD_QUESTION + reload_accepted()
    )
    assert host.calls() == RELOAD_CALLS
    assert changed_paths(before, snapshot(host)) == {path}


def test_a_rootless_daemons_file_another_user_could_steer_is_refused(host):
    """The safe-path rules hold with the user as the trusted owner: a configuration directory
    under another user's directory is refused, and nothing is written."""
    fake_docker_tools(host)
    other = "/tmp/other"
    path = other + "/docker/daemon.json"
    host.write(path, BEFORE)
    for owned in (other, other + "/docker", path):
        chown(host, owned, USER + 1)
    host.hook("setup.sh", start_processes(
        [(USER, "/", "dockerd", {**ROOTLESSKIT, "XDG_CONFIG_HOME": other})]))
    before = snapshot(host)
    result = as_user(host, "config:mirror", "\n")
    assert result.returncode == 1
    assert result.stdout.decode() == (
        path_line(path)
        + f"读取配置文件失败: 无法访问配置文件 {path}: unsafe path: {other} is owned by uid 1001\n"
    )
    assert changed_paths(before, snapshot(host)) == set()


def test_the_users_own_programs_are_run_for_that_user(host):
    """A directory of the user's own on PATH is theirs to choose programs from: the user's
    systemctl there is the one started, and the user's shell sees the directory too."""
    fake_docker_tools(host)
    for log in (CALLS_LOG, TIMES_LOG):
        host.write(log, "", mode=0o666)
    path = HOME + "/.config/docker/daemon.json"
    users_file(host, path, daemon_text({"registry-mirrors": [MIRROR, A]}))
    bin_directory = HOME + "/bin"
    host.write(bin_directory + "/systemctl",
               f'#!/bin/sh\necho "$(id -u) $*" >> {HOME}/systemctl-calls\n', mode=0o755)
    chown(host, bin_directory, USER)
    chown(host, bin_directory + "/systemctl", USER)
    host.hook("setup.sh", start_processes([(USER, HOME, "dockerd", ROOTLESSKIT)]))
    result = host.run(
        ["/usr/bin/setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", "--",
         str(ZORVO), "remove:mirror"],
        input="y\n", env=host.env(HOME=HOME, PATH=f"{bin_directory}:{FAKE_BIN}:{SYSTEM_PATH}"),
    )
    assert result.returncode == 0, result.stdout.decode()
    assert host.text(HOME + "/systemctl-calls") == (
        f"{USER} --user daemon-reload\n{USER} --user restart docker\n"
    )
    assert host.calls() == [["docker", "info"]]
