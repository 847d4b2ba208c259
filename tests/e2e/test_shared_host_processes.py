"""On a host shared with other users, nothing another local user starts decides which daemon
file root edits or which program root runs. The processes here are real (a `sleep` under
another name, as `exec -a` makes it), owned by root or by the second user (uid 1000), and the
real `ps` lists them; only systemctl and docker are fakes."""

import shlex

import pytest

from mirror_fixtures import (
    ALREADY, DAEMON, DONE, MIRROR, PS_EF, RELOAD_CALLS, RELOAD_DECLINED, RELOAD_QUESTION,
    daemon_text, docker_host, fake_docker_tools, path_line, start_processes,
)
from throwaway_host import (
    FAKE_BIN, SYSTEM_PATH, TEST_DIR, ZORVO, changed_paths, chown, snapshot,
)

ATTACKER = 1000
OTHER_USER = 1001
A = "https://a.example"
BEFORE = daemon_text({"registry-mirrors": [A]})
AFTER = daemon_text({"registry-mirrors": [MIRROR, A]})

REAL = "/srv/docker/daemon.json"
ATTACKERS = "/tmp/x/daemon.json"
REAL_DAEMON = (0, "/", "/usr/sbin/dockerd --config-file=" + REAL)


def attackers_file(host, path: str = ATTACKERS) -> None:
    directory = path.rsplit("/", 1)[0]
    host.write(path, BEFORE)
    chown(host, directory, ATTACKER)
    chown(host, path, ATTACKER)


# (name, processes in the order they start, the file the daemon reads)
CASES = [
    (
        "the other user's daemon line comes first",
        [(ATTACKER, "/", "dockerd --config-file=" + ATTACKERS), REAL_DAEMON],
        REAL,
    ),
    (
        "the other user's program is named dockerd too",
        [(ATTACKER, "/tmp/x", "/tmp/x/dockerd --config-file=" + ATTACKERS), REAL_DAEMON],
        REAL,
    ),
    (
        "only the other user's line: no daemon runs",
        [(ATTACKER, "/", "dockerd --config-file=" + ATTACKERS)],
        DAEMON,
    ),
    (
        "programs whose lines only mention dockerd",
        [
            (0, "/", "/usr/bin/cri-dockerd --config-file=" + ATTACKERS),
            (0, "/", "tail -f /var/log/dockerd.log"),
            (0, "/", "man dockerd"),
            (0, "/", "/usr/bin/dockerd-rootless.sh --config-file=" + ATTACKERS),
            (0, "/", "/usr/sbin/dockerd/ --config-file=" + ATTACKERS),
            REAL_DAEMON,
        ],
        REAL,
    ),
    (
        "a relative path is the daemon's own working directory's",
        [(0, "/srv/docker", "dockerd --config-file=daemon.json")],
        REAL,
    ),
    (
        "a relative path as the next word",
        [(0, "/srv", "/usr/bin/dockerd --debug --config-file docker/daemon.json")],
        REAL,
    ),
]


@pytest.mark.parametrize(
    "processes, chosen", [case[1:] for case in CASES], ids=[case[0] for case in CASES]
)
def test_only_a_daemon_of_root_decides_the_file(host, processes, chosen):
    fake_docker_tools(host)
    for path in (REAL, DAEMON):
        host.write(path, BEFORE)
    attackers_file(host)
    host.hook("setup.sh", start_processes(processes))
    before = snapshot(host)
    result = host.zorvo("config:mirror", input="\n")
    assert result.stdout.decode() == (
        path_line(chosen) + f"[{A}]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED
    )
    assert host.text(chosen) == AFTER
    assert changed_paths(before, snapshot(host)) == {chosen}


def test_a_user_without_root_trusts_his_own_daemon(host):
    """Run by uid 1000 itself, its own daemon counts and another user's line ahead does not."""
    fake_docker_tools(host)
    own = "/tmp/rootless/daemon.json"
    for path, uid in ((own, ATTACKER), ("/tmp/y/daemon.json", OTHER_USER)):
        host.write(path, BEFORE)
        chown(host, path.rsplit("/", 1)[0], uid)
        chown(host, path, uid)
    host.hook("setup.sh", start_processes([
        (OTHER_USER, "/", "dockerd --config-file=/tmp/y/daemon.json"),
        (ATTACKER, "/", "dockerd --config-file=" + own),
    ]))
    before = snapshot(host)
    result = host.run(
        ["/usr/bin/setpriv", f"--reuid={ATTACKER}", f"--regid={ATTACKER}", "--clear-groups",
         "--", str(ZORVO), "config:mirror"],
        input="\n",
    )
    assert result.stdout.decode() == (
        path_line(own) + f"[{A}]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED
    )
    assert changed_paths(before, snapshot(host)) == {own}


# ---- programs come from absolute directories only ------------------------------------------

WORK = "/tmp/work"
PLANTED_LOG = "/tmp/planted.log"
PLANTED = ("bash", "ps", "grep", "snap", "systemctl", "docker")


def plant(host) -> None:
    """The other user's programs in the current directory and in its bin: each notes that it
    ran and then does what the real one would not."""
    host.mkdir(WORK)
    host.mkdir(WORK + "/bin")
    for directory in (WORK, WORK + "/bin"):
        chown(host, directory, ATTACKER)
        for name in PLANTED:
            path = f"{directory}/{name}"
            host.write(path, f"#!/bin/sh\necho \"$0\" >> {PLANTED_LOG}\n", mode=0o755)
            chown(host, path, ATTACKER)


def in_work(host, path_variable: str):
    return host.run(
        ["/usr/bin/env", "-C", WORK, str(ZORVO), "config:mirror"],
        input="y\n",
        env=host.env(PATH=path_variable),
    )


TRUSTED = f"{FAKE_BIN}:{SYSTEM_PATH}"


@pytest.mark.parametrize(
    "path_variable",
    [":" + TRUSTED, f"{FAKE_BIN}::{SYSTEM_PATH}", ".:" + TRUSTED, "bin:" + TRUSTED,
     "./bin:" + TRUSTED, TRUSTED + ":"],
    ids=["leading empty", "empty between", "dot", "relative bin", "dot bin", "trailing empty"],
)
def test_relative_path_entries_are_never_searched(host, path_variable):
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR]}))
    plant(host)
    before = snapshot(host)
    result = in_work(host, path_variable)
    screen = result.stdout.decode()
    assert screen.startswith(path_line() + f"[{MIRROR}]\n" + ALREADY + RELOAD_QUESTION), screen
    assert not host.exists(PLANTED_LOG)
    # The fakes in the absolute directory ran, for the tool and for the shell it starts.
    assert [call for call in host.calls() if call[0] != "ps"] == RELOAD_CALLS
    assert ["ps", "aux"] in host.calls()
    assert changed_paths(before, snapshot(host)) == set()


def test_a_program_only_in_relative_directories_is_not_found(host):
    host.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR]}))
    plant(host)
    before = snapshot(host)
    result = in_work(host, ":.:bin:./bin:")
    screen = result.stdout.decode()
    for name in ("bash", "systemctl", "docker"):
        assert f'exec: "{name}": executable file not found in $PATH\n' in screen, screen
    assert not host.exists(PLANTED_LOG)
    assert changed_paths(before, snapshot(host)) == set()


# ---- a listed id that passes to another process -------------------------------------------

VICTIM = "/srv/other/settings.json"
HANDOVER = TEST_DIR + "/handover"


def handing_over_ps(host) -> None:
    """`ps aux` whose first call lists the other user's process, a line that names a file of
    root's the daemon never reads, and then, before it prints the listing, hands that process's
    id to a new daemon of root's: the process is ended and the kernel is told to give its id to
    the next process it makes (ns_last_pid), as an id that comes round does after a while. Later
    calls list what runs then."""
    line = "dockerd --config-file=" + VICTIM
    inner = f"exec -a {shlex.quote(line)} sleep 1000"
    host.fake("ps", f"""case "$1" in
  -ef) printf '%s' {shlex.quote(PS_EF)} ;;
  aux)
    [ -e {HANDOVER} ] && exec /usr/bin/ps aux
    setpriv --reuid={ATTACKER} --regid={ATTACKER} --clear-groups -- bash -c {shlex.quote(inner)} \\
      </dev/null >/dev/null 2>&1 &
    old=$!
    until [ "$(tr '\\0' ' ' < /proc/$old/cmdline)" = {shlex.quote(line + " 1000 ")} ]; do
      sleep 0.01
    done
    listing=$(/usr/bin/ps aux)
    kill -KILL $old
    wait $old
    for i in $(seq 50); do
      echo $((old - 1)) > /proc/sys/kernel/ns_last_pid
      (exec -a /usr/sbin/dockerd sleep 1000) </dev/null >/dev/null 2>&1 &
      [ $! = $old ] && break
      kill -KILL $!
    done
    echo "$old $!" > {HANDOVER}
    printf '%s\\n' "$listing" ;;
esac""")


def test_a_listed_id_that_passed_to_a_daemon_of_roots_lends_its_line_no_trust(host):
    fake_docker_tools(host)
    for path in (VICTIM, DAEMON):
        host.write(path, BEFORE)
    handing_over_ps(host)
    before = snapshot(host)
    result = host.zorvo("config:mirror", input="\n")
    old, new = host.text(HANDOVER).split()
    assert old == new, "the id did not pass to the new daemon"
    assert result.stdout.decode() == (
        path_line(DAEMON) + f"[{A}]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED
    )
    assert host.text(DAEMON) == AFTER
    assert changed_paths(before, snapshot(host)) == {DAEMON}


# ---- the programs the tool starts ------------------------------------------------------------

# A directory on root's PATH that another user can write to: one of uid 1000's own, and /tmp.
# The program found there is that user's choice, not root's, and must not be started as root.
PLANTED_PROGRAM = "#!/bin/sh\nid -u >> /tmp/planted-ran\n"


@pytest.mark.parametrize("directory, owner, mode", [
    ("/home/user/bin", 1000, 0o755),
    ("/tmp", 0, 0o1777),
], ids=["users-own", "world-writable"])
def test_a_program_in_a_path_directory_another_user_controls_is_not_started(
        host, directory, owner, mode):
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR]}))
    host.write(f"{directory}/ps", PLANTED_PROGRAM, mode=0o755)
    chown(host, f"{directory}/ps", 1000)
    host.mkdir(directory, mode)
    chown(host, directory, owner)
    if directory.startswith("/home/user"):
        chown(host, "/home/user", 1000)
    result = host.zorvo("config:mirror", input="n\n",
                        env=host.env(PATH=f"{directory}:{FAKE_BIN}:{SYSTEM_PATH}"))
    assert not host.exists("/tmp/planted-ran"), result.stdout.decode()
