"""A lock on the daemon file's directory whose holder the kernel does not show: in a PID
namespace (a system container, systemd-nspawn, Docker in Docker) /proc/locks leaves out a lock
whose taker has ended and left it to a child, or that a process outside the namespace holds.
Such a lock, held by another user, is not waited for; the run goes on, and the comparison of
the file's versions still guards the file. The throwaway host is itself a PID namespace."""

import subprocess

import pytest

from mirror_fixtures import (
    DAEMON, DONE, MIRROR, RELOAD_DECLINED, RELOAD_QUESTION, daemon_text, docker_host, path_line,
)
from throwaway_host import TEST_DIR, ZORVO

A = "https://a.example"
WAITING = "另一个进程正在修改配置文件，等待其完成后继续："
HELD_MARK = "/tmp/held"

# Locks the directory as whoever runs it and keeps the lock: itself, or ("hand-on") in a child
# it leaves the lock to before it ends. usage: python3 HOLDER DIRECTORY MODE MARK
HOLDER = r"""
import fcntl, os, sys, time
directory, mode, mark = sys.argv[1:4]
fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(fd, fcntl.LOCK_EX)
if mode == "hand-on" and os.fork() != 0:
    os._exit(0)
open(mark, "w").close()
time.sleep(600)
"""
HOLDER_PATH = TEST_DIR + "/holder.py"

# (what holds the lock, how the run is started)
CASES = {
    "taken by uid 1000, left to a child": ("hand-on", ""),
    "held by uid 1000 outside the run's PID namespace": ("self", "unshare --pid --fork --mount-proc"),
    "taken by uid 1000 outside, left to a child": ("hand-on", "unshare --pid --fork --mount-proc"),
}


@pytest.mark.parametrize("case", CASES)
def test_a_busy_lock_without_a_holder_to_be_seen_is_not_waited_for(host, case):
    mode, wrapper = CASES[case]
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [A]}))
    host.write(HOLDER_PATH, HOLDER)
    # A holder that hands the lock on has ended before the run starts.
    started = "& wait $!" if mode == "hand-on" else "&"
    script = f"""
setpriv --reuid=1000 --regid=1000 --clear-groups -- python3 {HOLDER_PATH} /etc/docker {mode} \\
  {HELD_MARK} {started}
until [ -e {HELD_MARK} ]; do sleep 0.05; done
# The lock is busy, and the run's view of /proc/locks shows no holder of it.
python3 -c 'import fcntl, os; fcntl.flock(os.open("/etc/docker", os.O_RDONLY), 6)' \\
  2>/dev/null && exit 9
{wrapper} python3 -c 'import os, sys; i = os.stat("/etc/docker").st_ino
sys.exit(any(l.split()[1] == "FLOCK" and l.split()[5].endswith(":%d" % i)
             for l in open("/proc/locks")))' || exit 8
exec {wrapper} {ZORVO} config:mirror
"""
    try:
        result = host.run(["bash", "-c", script], input="\n", timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail("the run waited for a lock whose holder cannot be seen")
    screen = result.stdout.decode()
    assert result.returncode == 0, (result.returncode, screen, result.stderr.decode())
    assert WAITING not in screen
    assert screen == path_line() + f"[{A}]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED
    assert host.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR, A]})
