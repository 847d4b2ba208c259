"""What the mirror commands' end-to-end tests share: a Docker host made of fake programs, the
screens the commands print (colour off, as the default test environment has it) and the exact
written form of a daemon file."""

from __future__ import annotations

import json
import os
import re
import shlex

MIRROR = "https://docker.quelm.example"
GUIDE = "https://quelm.example/docs/synology"
DAEMON = "/etc/docker/daemon.json"
TIMES_LOG = "/opt/zorvo-test/times.log"

# `ps aux` columns of a daemon started by its unit, as Debian's docker.io starts it. A daemon
# line counts only for a live daemon process of root's, looked up by its id, whose own arguments
# name the file the line names: the fake `ps` starts one (a `tail` that calls itself by the
# command line of the listing's first line with DAEMON_PID, alive for the rest of the run) and
# puts its id where a line holds DAEMON_PID.
DAEMON_PID = "@DAEMON_PID@"
DAEMON_LINE = (
    f"root    {DAEMON_PID}  0.2  1.9 1902772 77976 ?       Ssl  07:50   0:03 "
    "/usr/sbin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock"
)


def start_daemon(listing: str) -> str:
    """Bash text for a fake `ps`: starts the stand-in daemon with the command line that the
    first line with DAEMON_PID in the named variable shows, and sets $daemon_pid to its id once
    its new name stands in /proc (the id is known before the exec has happened). It lives as
    long as the program that asked (the parent of the `bash -c` that runs `ps`), so that a
    tracer following the program's children is not kept waiting; its streams are not the
    pipe's, so the listing ends when `ps` does."""
    return (
        f"stand_in=$(printf '%s\\n' \"${listing}\" | grep -m1 -F -- {DAEMON_PID} | "
        "awk '{for (i = 11; i <= NF; i++) printf \"%s%s\", $i, (i < NF ? \" \" : \"\")}'); "
        "stand_in=${stand_in:-/usr/sbin/dockerd}; "
        "asker=$(cut -d' ' -f4 /proc/$PPID/stat); "
        "daemon_pid=$(bash -c 'exec -a \"$2\" tail -s 0.05 --pid=$1 -f /dev/null"
        " </dev/null >/dev/null 2>&1 & echo $!' _ \"$asker\" \"$stand_in\"); "
        "until [ \"$(tr '\\0' '\\n' </proc/$daemon_pid/cmdline | head -n 1)\" = \"$stand_in\" ]; "
        "do sleep 0.01; done"
    )


def with_daemon_pid(variable: str) -> str:
    """Bash text for the value of the variable with the stand-in daemon's id in place."""
    return f'"${{{variable}//{DAEMON_PID}/$daemon_pid}}"'


def process_line(command: str) -> str:
    """A `ps aux` line of the stand-in daemon process with the given command line."""
    return f"root    {DAEMON_PID}  0.0  0.1 1902772 77976 ?       Ssl  07:50   0:00 " + command


def start_processes(processes) -> str:
    """Set-up lines that start each (uid, working directory, command line[, environment]) in
    order, so their process ids rise in that order, and wait until each runs under its name: a
    `sleep` under another name, as `exec -a` makes it, with only the environment variables
    given (a dict) when there are any."""
    lines = []
    for uid, cwd, command_line, *more in processes:
        environment = more[0] if more else None
        run = "exec"
        if environment:
            run += " env -i " + " ".join(shlex.quote(f"{k}={v}") for k, v in environment.items())
        inner = (f"cd {shlex.quote(cwd)} && {run} /bin/bash -c "
                 + shlex.quote(f"exec -a {shlex.quote(command_line)} sleep 1000"))
        lines.append(
            f"setpriv --reuid={uid} --regid={uid} --clear-groups -- "
            f"bash -c {shlex.quote(inner)} >/dev/null 2>&1 &\n"
            f"for i in $(seq 500); do\n"
            f"  [ \"$(tr '\\0' ' ' < /proc/$!/cmdline)\" = {shlex.quote(command_line + ' 1000 ')} ]"
            f" && break\n"
            f"  sleep 0.01\n"
            f"done\n"
        )
    return "".join(lines)


PS_AUX_HEADER = "USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND"
PS_EF = (
    "UID          PID    PPID  C STIME TTY          TIME CMD\n"
    "root           1       0  0 07:33 ?        00:00:01 /sbin/init\n"
)

# ---- screens ---------------------------------------------------------------------------


def path_line(path: str = DAEMON) -> str:
    return f"配置文件路径： {path}\n"


def missing_line(path: str = DAEMON) -> str:
    return f"文件不存在，路径：{path}\n"


FORCE_QUESTION = "是否继续强行配置，且覆盖原配置文件？，默认:n [y/n] "
FIRST_QUESTION = "检测到【Quelm镜像】不在首位，是否设置为首位加速？，默认:y [y/n] "
RELOAD_QUESTION = "是否重新加载Docker配置文件（重启Docker）已便生效配置？，默认:n [y/n] "
RELOAD_DECLINED = (
    "未重新加载启动Docker，请手动执行以下命令以便生效！！！\n"
    "systemctl daemon-reload && systemctl restart docker\n"
)
RELOAD_START = "即将重新加载Docker配置，并且重启Docker\n"
DONE = "配置完成\n"
ALREADY = "您已经配置过Quelm镜像\n"
ENDED = "配置已结束！！！\n"
NO_LIST = "因为不存在Quelm镜像配置，所以您不需要移除配置！\n"
NOT_FOUND = "没有发现Quelm镜像配置，无需移除配置\n"
REMOVING = "正在移除Quelm镜像配置...\n"
REMOVED = "Quelm镜像配置移除成功\n"


def shown(announcement: str, output: str) -> str:
    """A reload step: its notice line, then the program's output and one line end."""
    return f"执行：{announcement} ...\n{output}\n"


def reload_accepted(docker_info: str = "", snap: bool = False) -> str:
    unit = "snap.docker.dockerd" if snap else "docker"
    return (
        RELOAD_START
        + shown("systemctl daemon-reload", "")
        + shown(f"systemctl restart {unit}", "")
        + shown("docker info", docker_info)
    )


def daemon_text(settings: dict) -> str:
    """The written form: sorted keys, two-space indentation, no final line end. Python's own
    writer gives the same bytes for the values these tests use (no <, > or &, no integral
    floats)."""
    return json.dumps(settings, indent=2, sort_keys=True, ensure_ascii=False)


def etc_docker_names(*added: str) -> list[str]:
    """What /etc/docker holds in the host: the machine's own entries (the lower layer) and the
    names given. Anything else there would be a stray backup or temporary file."""
    machine = set(os.listdir("/etc/docker")) if os.path.isdir("/etc/docker") else set()
    return sorted(machine | set(added))


BACKUP_NAME = re.compile(r"daemon\.json\.bak-(\d{8})-(\d{6})")

# ---- a Docker host made of fakes -------------------------------------------------------


def fake_ps(host, daemon_line: str | None = DAEMON_LINE, ef: str | None = PS_EF,
            runs_as: str | None = None) -> None:
    """`ps aux` shows the daemon (or none), `ps -ef` the Synology check's view (the host's own
    processes, as the real `ps` lists them, for None). runs_as is the command line the
    stand-in daemon runs under when it is not the one its line shows."""
    aux = PS_AUX_HEADER + "\n" + (daemon_line + "\n" if daemon_line else "")
    ef_answer = "exec /usr/bin/ps -ef" if ef is None else f"printf '%s' {shlex.quote(ef)}"
    own = shlex.quote(process_line(runs_as) if runs_as else "")
    host.fake(
        "ps",
        f"""case "$1" in
  aux) aux={shlex.quote(aux)} own={own}
    {start_daemon("own" if runs_as else "aux")}
    printf '%s' {with_daemon_pid("aux")} ;;
  -ef) {ef_answer} ;;
  *) exit 1 ;;
esac""",
    )


def fake_docker_tools(host, docker_info: str = "") -> None:
    """systemctl answers silently; `docker info` prints the given text. Both note when they ran
    (nanoseconds), for the pause after a snap restart."""
    stamp = f'printf "%s %s\\n" "$*" "$(date +%s%N)" >> {TIMES_LOG}'
    host.fake("systemctl", stamp)
    host.fake("docker", f"{stamp}\nprintf '%s' {shlex.quote(docker_info)}")


def fake_snap(host, docker: bool) -> None:
    rows = "Name    Version    Rev    Tracking       Publisher   Notes\n"
    rows += "core22  20240111   1122   latest/stable  canonical✓  base\n"
    if docker:
        rows += "docker  20.10.24   2904   latest/stable  canonical✓  -\n"
    host.fake("snap", f"""[ "$1" = list ] && printf '%s' {shlex.quote(rows)}""")


def docker_host(host, daemon_line: str | None = DAEMON_LINE, docker_info: str = "") -> None:
    """A Linux Docker host: a running daemon in the process list, systemctl and docker."""
    fake_ps(host, daemon_line)
    fake_docker_tools(host, docker_info)


def times(host) -> dict[str, int]:
    stamps = {}
    for line in (host.text(TIMES_LOG) or "").splitlines():
        words, _, ns = line.rpartition(" ")
        stamps[words] = int(ns)
    return stamps


LOOKUP = ["ps", "aux"]
SYNOLOGY_CHECK = ["ps", "-ef"]
RELOAD_CALLS = [
    ["systemctl", "daemon-reload"], ["systemctl", "restart", "docker"], ["docker", "info"],
]
