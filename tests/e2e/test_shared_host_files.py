"""The daemon file and the client file on a shared host: another local user (uid 1000) owns
directories, links and files on the way, swaps links between the read and the write, or puts a
pipe or a device where a file should be. Root's run must refuse what that user controls, edit
exactly the file it read, and change nothing anywhere else."""

import os
import re
import shlex
import stat
import subprocess

import pytest

from account_dialogue import Dialogue, sign_in_screen
from mirror_fixtures import (
    DAEMON, DONE, FORCE_QUESTION, MIRROR, PS_AUX_HEADER, PS_EF, RELOAD_DECLINED, RELOAD_QUESTION,
    daemon_text, docker_host, etc_docker_names, fake_docker_tools, path_line, process_line,
    start_daemon, with_daemon_pid,
)
from throwaway_host import (
    TEST_DIR, ZORVO, changed_paths, chown, mkfifo, sanitizer_build, snapshot, upper_path,
)
from token_server import TOKEN_PATH, TokenServer

USER = 1000
A = "https://a.example"
OLD = daemon_text({"log-level": "warn", "registry-mirrors": [A]})
NEW = daemon_text({"log-level": "warn", "registry-mirrors": [MIRROR, A]})
SHADOW = "root:$y$j9T$salt$hash:19700:0:99999:7:::\n"


def refused(path: str, cause: str) -> str:
    return f"读取配置文件失败: 无法访问配置文件 {path}: unsafe path: {cause}\n"


def user_directory(host, path: str, mode: int = 0o755) -> None:
    host.mkdir(path, mode)
    chown(host, path, USER)


def user_link(host, path: str, target: str) -> None:
    host.symlink(path, target)
    chown(host, path, USER)


# ---- the daemon file on a path another user controls -------------------------------------


def user_directory_with_json(host):
    user_directory(host, "/tmp/x")
    host.write("/tmp/x/daemon.json", OLD)
    chown(host, "/tmp/x/daemon.json", USER)


def user_link_to_preload(host):
    user_link(host, "/tmp/daemon.json", "/etc/ld.so.preload")


def user_link_to_shadow(host):
    host.write("/etc/shadow", SHADOW, mode=0o640)
    user_directory(host, "/tmp/x")
    user_link(host, "/tmp/x/daemon.json", "/etc/shadow")


def user_link_to_roots_client_file(host):
    host.write("/root/.docker/config.json", '{"auths": {"r.example": {"auth": "c2VjcmV0"}}}',
               mode=0o600)
    user_link(host, "/tmp/daemon.json", "/root/.docker/config.json")


def root_link_in_user_directory(host):
    host.write("/srv/docker/daemon.json", OLD)
    user_directory(host, "/tmp/x")
    host.symlink("/tmp/x/daemon.json", "/srv/docker/daemon.json")


def root_link_into_user_directory(host):
    user_directory_with_json(host)
    host.symlink(DAEMON, "/tmp/x/daemon.json")


def group_writable_directory(host):
    host.mkdir("/srv/shared", 0o775)
    chown(host, "/srv/shared", 0, USER)
    host.write("/srv/shared/daemon.json", OLD)


def world_writable_directory(host):
    host.mkdir("/srv/open", 0o777)
    host.write("/srv/open/daemon.json", OLD)


def user_file_in_sticky_directory(host):
    host.write("/tmp/daemon.json", OLD)
    chown(host, "/tmp/daemon.json", USER)


def user_directory_missing_file(host):
    user_directory(host, "/tmp/x")


# (name, set-up, the path the daemon's process line names, the refusal's cause)
REFUSALS = [
    ("a user's directory", user_directory_with_json, "/tmp/x/daemon.json",
     "/tmp/x is owned by uid 1000"),
    ("a user's dangling link to ld.so.preload", user_link_to_preload, "/tmp/daemon.json",
     "link /tmp/daemon.json is owned by uid 1000"),
    ("a user's link to /etc/shadow", user_link_to_shadow, "/tmp/x/daemon.json",
     "/tmp/x is owned by uid 1000"),
    ("a user's link to root's client file", user_link_to_roots_client_file, "/tmp/daemon.json",
     "link /tmp/daemon.json is owned by uid 1000"),
    ("root's link in a user's directory", root_link_in_user_directory, "/tmp/x/daemon.json",
     "/tmp/x is owned by uid 1000"),
    ("root's link into a user's directory", root_link_into_user_directory, DAEMON,
     "/tmp/x is owned by uid 1000"),
    ("a group-writable directory", group_writable_directory, "/srv/shared/daemon.json",
     "/srv/shared is writable by group or others (mode 0775)"),
    ("a world-writable directory", world_writable_directory, "/srv/open/daemon.json",
     "/srv/open is writable by group or others (mode 0777)"),
    ("a user's file in a sticky directory", user_file_in_sticky_directory, "/tmp/daemon.json",
     "/tmp/daemon.json is owned by uid 1000"),
    ("a missing file in a user's directory", user_directory_missing_file, "/tmp/x/daemon.json",
     "/tmp/x is owned by uid 1000"),
]


@pytest.mark.parametrize("command", ["config:mirror", "remove:mirror"])
@pytest.mark.parametrize(
    "setup, path, cause", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_a_path_another_user_controls_is_refused(host, command, setup, path, cause):
    line = process_line("dockerd --config-file=" + path) if path != DAEMON else None
    docker_host(host, **({"daemon_line": line} if line else {}))
    setup(host)
    before = snapshot(host)
    # Yes to every question a run could ask.
    result = host.zorvo(command, input="y\ny\ny\n", timeout=30)
    assert result.stdout.decode() == path_line(path) + refused(path, cause)
    assert result.returncode == 1
    assert changed_paths(before, snapshot(host)) == set()


# (name, set-up, path) of places that are safe although not root's alone.
SAFE = [
    ("root's file in a sticky directory",
     lambda host: host.write("/tmp/daemon.json", OLD), "/tmp/daemon.json"),
    ("a new directory in a sticky directory", lambda host: None, "/tmp/new/daemon.json"),
    ("root's link in /etc/docker to root's directory",
     lambda host: (host.write("/srv/conf/daemon.json", OLD),
                   host.symlink(DAEMON, "/srv/conf/daemon.json")), "/srv/conf/daemon.json"),
    ("root's relative link in /etc/docker",
     lambda host: (host.write("/etc/docker/real/daemon.json", OLD),
                   host.symlink(DAEMON, "real/../real/daemon.json")),
     "/etc/docker/real/daemon.json"),
]


@pytest.mark.parametrize("setup, written", [r[1:] for r in SAFE], ids=[r[0] for r in SAFE])
def test_root_owned_paths_keep_working(host, setup, written):
    shown = written if written.startswith("/tmp/") else DAEMON
    line = process_line("dockerd --config-file=" + shown) if shown != DAEMON else None
    docker_host(host, **({"daemon_line": line} if line else {}))
    setup(host)
    had = host.exists(written)
    before = snapshot(host)
    result = host.zorvo("config:mirror", input="\n", timeout=30)
    assert result.returncode == 0, result.stdout.decode()
    expected = NEW if had else daemon_text({"registry-mirrors": [MIRROR]})
    assert host.text(written) == expected
    made = {written} | ({"/tmp/new"} if written == "/tmp/new/daemon.json" else set())
    assert changed_paths(before, snapshot(host)) == made


# ---- the client file under a HOME another user controls ----------------------------------


@pytest.fixture
def token_host(host, pki):
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(host)
    host.fake("snap", "exit 0")
    return host


def mallory_home(host):
    user_directory(host, "/home/mallory")
    user_directory(host, "/home/mallory/.docker")
    user_link(host, "/home/mallory/.docker/config.json", "/etc/ld.so.preload")


def mallory_docker_link(host):
    # A home of root's own where the user was given the .docker link.
    host.mkdir("/home/mallory")
    user_link(host, "/home/mallory/.docker", "/etc")


@pytest.mark.parametrize("setup, cause", [
    (mallory_home, "/home/mallory is owned by uid 1000"),
    (mallory_docker_link, "link /home/mallory/.docker is owned by uid 1000"),
], ids=["a user's home", "a user's link in root's directory"])
def test_a_client_file_another_user_steers_is_refused(token_host, setup, cause):
    host = token_host
    setup(host)
    before = snapshot(host)
    dialogue = Dialogue(host, env=host.env(HOME="/home/mallory"))
    dialogue.sign_in("13800138000", "pw")
    screen, status = dialogue.finish()
    assert status == 1
    path = "/home/mallory/.docker/config.json"
    assert screen == (sign_in_screen("13800138000", "pw")
                      + f"无法访问配置文件 {path}: unsafe path: {cause}\n")
    assert changed_paths(before, snapshot(host)) == set()


# ---- one file from the read to the write --------------------------------------------------

SWAP_ON_CLOSE = r"""
/* Waits until the watched file is closed after a read, makes the renames given in pairs, then
   leaves a mark. usage: swap-on-close FILE READY DONE FROM TO [FROM TO...] */
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

static int mark(const char *path) {
  FILE *f = fopen(path, "w");
  return f && fclose(f) == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
  char events[4096];
  int fd = inotify_init1(0);
  if (argc < 6 || fd < 0 || inotify_add_watch(fd, argv[1], IN_CLOSE_NOWRITE) < 0) return 2;
  if (mark(argv[2])) return 2;
  if (read(fd, events, sizeof events) <= 0) return 2;
  for (int i = 4; i + 1 < argc; i += 2) {
    if (rename(argv[i], argv[i + 1]) != 0) {
      perror(argv[i]);
      return 1;
    }
  }
  return mark(argv[3]);
}
"""
SWAPPER = TEST_DIR + "/swap-on-close"
READY, SWAPPED = TEST_DIR + "/swap-ready", TEST_DIR + "/swapped"
AUX_COUNT = TEST_DIR + "/aux-count"


def compile_helper(tmp_path_factory, name: str, source: str) -> bytes:
    directory = tmp_path_factory.mktemp(name)
    (directory / f"{name}.c").write_text(source)
    subprocess.run(["cc", "-O2", "-o", directory / name, directory / f"{name}.c"], check=True)
    return (directory / name).read_bytes()


@pytest.fixture(scope="module")
def swapper(tmp_path_factory):
    return compile_helper(tmp_path_factory, "swap-on-close", SWAP_ON_CLOSE)


def counting_ps(host, answer: str) -> None:
    """`ps aux` that counts its calls; answer is bash text printing the daemon's command line
    from $n, the number of this call (1 for the path notice, 2 for the read, 3 for the
    write)."""
    host.fake("ps", f"""case "$1" in
  -ef) printf '%s' {shlex.quote(PS_EF)} ;;
  aux)
    n=$(( $(cat {AUX_COUNT} 2>/dev/null || echo 0) + 1 )); echo $n > {AUX_COUNT}
    printf '%s\\n' {shlex.quote(PS_AUX_HEADER)}
    command=$({answer})
    line="$(printf '%s' {shlex.quote(process_line(""))})$command"
    {start_daemon("line")}
    printf '%s\\n' {with_daemon_pid("line")} ;;
esac""")


# (name, files before, the file watched, renames after its read, the daemon's path, the file
# that must get the new list, the paths the swap itself changes)
SWAPS = [
    (
        "a root link pointed elsewhere",
        {"/srv/a/daemon.json": OLD, "/srv/b/daemon.json": OLD},
        {DAEMON: "/srv/a/daemon.json", "/etc/docker/next": "/srv/b/daemon.json"},
        "/srv/a/daemon.json", ["/etc/docker/next", DAEMON], DAEMON,
        "/srv/a/daemon.json", {DAEMON, "/etc/docker/next"},
    ),
    (
        "the directory moved away and replaced",
        {"/srv/a/daemon.json": OLD, "/srv/c/daemon.json": OLD},
        {},
        "/srv/a/daemon.json", ["/srv/a", "/srv/a.old", "/srv/c", "/srv/a"],
        "/srv/a/daemon.json", "/srv/a.old/daemon.json",
        {"/srv/a.old", "/srv/c", "/srv/c/daemon.json"},
    ),
]


@pytest.mark.parametrize(
    "files, links, watched, renames, path, edited, swapped",
    [s[1:] for s in SWAPS], ids=[s[0] for s in SWAPS])
def test_the_file_read_is_the_file_written(
        host, swapper, files, links, watched, renames, path, edited, swapped):
    fake_docker_tools(host)
    # The write's process query waits for the swap, so the swap always lands in between.
    counting_ps(host, f"[ $n -ge 3 ] && for i in $(seq 500); do [ -e {SWAPPED} ] && break;"
                      f" sleep 0.02; done; printf 'dockerd --config-file={path}'")
    for name, text in files.items():
        host.write(name, text)
    for name, target in links.items():
        host.symlink(name, target)
    host.write(SWAPPER, swapper, mode=0o755)
    host.hook("setup.sh", f"{SWAPPER} {watched} {READY} {SWAPPED} {' '.join(renames)}"
                          f" > {TEST_DIR}/swap.log 2>&1 &\n"
                          f"for i in $(seq 500); do [ -e {READY} ] && break; sleep 0.02; done\n")
    before = snapshot(host)
    result = host.zorvo("config:mirror", input="\n", timeout=60)
    assert host.exists(SWAPPED), host.text(TEST_DIR + "/swap.log")
    assert result.stdout.decode() == (
        path_line(path) + f"[{A}]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED)
    assert host.text(edited) == NEW
    assert changed_paths(before, snapshot(host)) == swapped | {edited}


# (name, the call of `ps aux` from which the answer changes, what the screen shows after the
# list line or instead of it)
CHANGED = "the path changed from /srv/a/daemon.json to /srv/b/daemon.json during the run"
MOVES = [
    ("between the read and the write", 3,
     f"[{A}]\n配置文件写入失败，获取配置文件路径失败: {CHANGED}\n"),
    ("between the path notice and the read", 2,
     f"读取配置文件失败: 无法访问配置文件 /srv/b/daemon.json: {CHANGED}\n"),
]


@pytest.mark.parametrize("command", ["config:mirror", "remove:mirror"])
@pytest.mark.parametrize("moved_at, screen", [m[1:] for m in MOVES], ids=[m[0] for m in MOVES])
def test_a_daemon_that_names_another_file_later_stops_the_run(host, command, moved_at, screen):
    fake_docker_tools(host)
    counting_ps(host, f"[ $n -ge {moved_at} ] && printf 'dockerd --config-file=/srv/b/daemon.json'"
                      f" || printf 'dockerd --config-file=/srv/a/daemon.json'")
    mirrors = [A] if command == "config:mirror" else [A, MIRROR]
    text = daemon_text({"registry-mirrors": mirrors})
    host.write("/srv/a/daemon.json", text)
    host.write("/srv/b/daemon.json", text)
    before = snapshot(host)
    result = host.zorvo(command, input="y\ny\n", timeout=30)
    removal = command == "remove:mirror"
    expected = screen.replace(f"[{A}]\n", f"[{A} {MIRROR}]\n正在移除Quelm镜像配置...\n") \
        if removal else screen
    assert result.stdout.decode() == path_line("/srv/a/daemon.json") + expected
    assert result.returncode == 1
    assert changed_paths(before, snapshot(host)) == set()


# ---- only regular files -------------------------------------------------------------------


def fifo(host):
    mkfifo(host, DAEMON)
    return DAEMON


def link_to(device):
    def setup(host):
        host.symlink(DAEMON, device)
        return device
    return setup


NOT_REGULAR = [("a FIFO", fifo), ("a link to /dev/zero", link_to("/dev/zero")),
               ("a link to /dev/null", link_to("/dev/null"))]


@pytest.mark.parametrize("command", ["config:mirror", "remove:mirror"])
@pytest.mark.parametrize("setup", [n[1] for n in NOT_REGULAR], ids=[n[0] for n in NOT_REGULAR])
def test_a_pipe_or_a_device_is_no_settings_file(host, command, setup):
    docker_host(host)
    shown = setup(host)
    before = snapshot(host)
    result = host.zorvo(command, input="y\ny\n", timeout=30)
    cause = f"open {shown}: not a regular file"
    screen = path_line() + f"读取配置文件失败: 读取配置文件失败: {cause}\n"
    if command == "config:mirror":
        screen += FORCE_QUESTION + f"备份原配置文件失败，{cause}\n"
    assert result.stdout.decode() == screen
    assert result.returncode == 1
    assert changed_paths(before, snapshot(host)) == set()


# ---- what a replaced file carried --------------------------------------------------------

BROKEN = '{"log-level": "debug",}'


def attributes(host, path: str) -> dict:
    outside = upper_path(host, path)
    return {name: os.getxattr(outside, name) for name in os.listxattr(outside)}


def acl(host, path: str) -> str:
    return subprocess.run(["getfacl", "--omit-header", "--absolute-names",
                           upper_path(host, path)], capture_output=True, check=True).stdout.decode()


@pytest.mark.parametrize("forced", [False, True], ids=["replaced", "backed up and overwritten"])
def test_attributes_owner_and_mode_are_kept(host, forced):
    docker_host(host)
    host.write(DAEMON, BROKEN if forced else OLD, mode=0o640)
    chown(host, DAEMON, 0, 42)
    outside = upper_path(host, DAEMON)
    os.setxattr(outside, "user.origin", b"provisioned by hand")
    subprocess.run(["setfacl", "-m", "u:1000:r,g:1000:r", outside], check=True)
    carried = attributes(host, DAEMON)
    acl_before = acl(host, DAEMON)
    assert "system.posix_acl_access" in carried

    result = host.zorvo("config:mirror", input="y\n\n" if forced else "\n", timeout=30)
    screen = result.stdout.decode()
    assert result.returncode == 0, screen
    files = [DAEMON]
    if forced:
        backup = re.search(r"原配置文件已备份到： (\S+)\n", screen).group(1)
        assert host.read(backup) == BROKEN.encode()
        files.append(backup)
    assert host.text(DAEMON) == (
        daemon_text({"log-level": "error", "registry-mirrors": [MIRROR]}) if forced else NEW)
    for path in files:
        info = host.stat(path)
        assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (0, 42, 0o640), path
        assert attributes(host, path) == carried, path
        assert acl(host, path) == acl_before, path


BIND_NOTE = re.compile(
    re.escape("配置文件是挂载点，无法整体替换，已在备份后原地改写，备份文件： ")
    + r"(/etc/docker/daemon\.json\.bak-\d{8}-\d{6})\n")


def test_a_bind_mounted_file_is_rewritten_in_place_after_a_backup(host):
    docker_host(host)
    host.write("/srv/real/daemon.json", OLD, mode=0o640)
    host.write(DAEMON, "")
    host.hook("setup.sh", f"mount --bind /srv/real/daemon.json {DAEMON}\n")
    result = host.zorvo("config:mirror", input="\n", timeout=30)
    screen = result.stdout.decode()
    match = re.fullmatch(
        re.escape(path_line() + f"[{A}]\n") + BIND_NOTE.pattern
        + re.escape(DONE + RELOAD_QUESTION + RELOAD_DECLINED), screen)
    assert match, screen
    assert result.returncode == 0
    # The mounted file itself holds the new text; the backup sits beside the mount point.
    assert host.text("/srv/real/daemon.json") == NEW
    assert stat.S_IMODE(host.stat("/srv/real/daemon.json").st_mode) == 0o640
    assert host.text(match.group(1)) == OLD
    assert host.text(DAEMON) == ""
    assert host.listdir("/etc/docker") == etc_docker_names(
        "daemon.json", match.group(1).rsplit("/", 1)[1])



def test_a_bind_mounted_file_that_cannot_be_read_is_overwritten_after_one_backup(host):
    """The forced overwrite keeps its copy first; the rewrite in place then needs no second one,
    which in the same second would want the same name."""
    docker_host(host)
    host.write("/srv/real/daemon.json", BROKEN, mode=0o640)
    host.write(DAEMON, "")
    host.hook("setup.sh", f"mount --bind /srv/real/daemon.json {DAEMON}\n")
    result = host.zorvo("config:mirror", input="y\n\n", timeout=30)
    screen = result.stdout.decode()
    assert result.returncode == 0, screen
    backup = re.search(r"原配置文件已备份到： (\S+)\n", screen).group(1)
    assert BIND_NOTE.search(screen).group(1) == backup, screen
    assert host.text(backup) == BROKEN
    assert host.text("/srv/real/daemon.json") == daemon_text(
        {"log-level": "error", "registry-mirrors": [MIRROR]})
    assert host.listdir("/etc/docker") == etc_docker_names(
        "daemon.json", backup.rsplit("/", 1)[1])

NO_TMPFILE = r"""
/* Runs a program on a system without unnamed temporary files: open and openat with O_TMPFILE
   fail with EOPNOTSUPP, as on a file system that lacks them. usage: no-tmpfile PROGRAM [ARG...] */
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define REFUSE(call, flags)                                                  \
  LOAD(nr), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 3), LOAD(args[flags]), \
  BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, __O_TMPFILE & ~O_DIRECTORY, 0, 1),      \
  BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP)

int main(int argc, char **argv) {
  struct sock_filter filter[] = {
    REFUSE(__NR_openat, 2),
#ifdef __NR_open
    REFUSE(__NR_open, 1),
#endif
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (argc < 2 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("no-tmpfile");
    return 2;
  }
  execv(argv[1], argv + 1);
  perror(argv[1]);
  return 2;
}
"""
NO_TMPFILE_PATH = TEST_DIR + "/no-tmpfile"


@pytest.fixture(scope="module")
def no_tmpfile(tmp_path_factory):
    return compile_helper(tmp_path_factory, "no-tmpfile", NO_TMPFILE)


def test_without_unnamed_files_a_named_one_is_used_and_gone_afterwards(host, no_tmpfile):
    docker_host(host)
    host.write(DAEMON, OLD, mode=0o640)
    host.write(NO_TMPFILE_PATH, no_tmpfile, mode=0o755)
    before = snapshot(host)
    result = host.run(["strace", "-f", "-qq", "-o", TEST_DIR + "/trace", "-e", "trace=openat",
                       NO_TMPFILE_PATH, str(ZORVO), "config:mirror"], input="\n", timeout=30,
                      # A sanitizer build's leak check cannot run under strace.
                      env=host.env(ASAN_OPTIONS="detect_leaks=0"))
    assert result.returncode == 0, result.stdout.decode()
    trace = host.text(TEST_DIR + "/trace")
    assert "O_TMPFILE" in trace and ".daemon.json.tmp" in trace, trace
    assert host.text(DAEMON) == NEW
    assert stat.S_IMODE(host.stat(DAEMON).st_mode) == 0o640
    assert changed_paths(before, snapshot(host)) == {DAEMON}


# The program is ended by a signal the moment it is about to put the new file in place: strace
# skips the call and delivers the signal instead. A kill cannot be caught, so it must find no
# named temporary file before the first link or rename; a signal that can be caught must remove
# the one that exists before the rename.
PUT_IN_PLACE = "linkat,renameat,renameat2,rename"
RENAME = "renameat,renameat2,rename"
KILLS = [
    ("SIGKILL, existing file", True, PUT_IN_PLACE, "SIGKILL"),
    ("SIGKILL, new file", False, PUT_IN_PLACE, "SIGKILL"),
    ("SIGTERM", True, RENAME, "SIGTERM"),
    ("SIGHUP", True, RENAME, "SIGHUP"),
    ("SIGINT", True, RENAME, "SIGINT"),
    ("SIGQUIT", True, RENAME, "SIGQUIT"),
]


KILLS += [(name + ", named temporary file", *rest) for name, *rest in KILLS
          if rest[2] != "SIGKILL"]


# A daemon file the program cannot read, longer than four of the 64 KiB pieces a backup is
# copied in.
UNREADABLE_LARGE = '{"x-notes": "' + "n" * 300000 + '", broken'
# The copy is unnamed until it is whole, so even a kill leaves nothing; under a name (a file
# system without unnamed files) a signal that can be caught removes it.
BACKUP_SIGNALS = [(signal, False) for signal in ["SIGKILL", "SIGTERM", "SIGINT", "SIGHUP"]] + [
    (signal, True) for signal in ["SIGTERM", "SIGINT", "SIGHUP"]]


@pytest.mark.parametrize("signal, named", BACKUP_SIGNALS,
                         ids=[s + (", named copy" if n else "") for s, n in BACKUP_SIGNALS])
def test_a_signal_while_the_backup_is_copied_leaves_no_partial_backup(
        host, no_tmpfile, signal, named):
    if sanitizer_build():
        pytest.skip("the sanitizers' run-time makes writes of its own, so the count is not ours")
    docker_host(host)
    host.write(DAEMON, UNREADABLE_LARGE)
    host.write(NO_TMPFILE_PATH, no_tmpfile, mode=0o755)
    # The program's fifth write: the path line, the read failure and the overwrite question,
    # then the copy's first piece; the signal comes as the second piece is written.
    result = host.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write",
                       "-e", f"inject=write:signal={signal}:when=5",
                       *([NO_TMPFILE_PATH] if named else []), str(ZORVO), "config:mirror"],
                      input="y\n", timeout=30, env=host.env(ASAN_OPTIONS="detect_leaks=0"))
    screen = result.stdout.decode()
    assert screen.endswith(FORCE_QUESTION), screen
    assert result.returncode != 0
    assert host.text(DAEMON) == UNREADABLE_LARGE
    # A copy cut short under a backup's name would be taken for the old content.
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


@pytest.mark.parametrize("existing, calls, signal", [k[1:] for k in KILLS],
                         ids=[k[0] for k in KILLS])
def test_a_signal_before_the_file_is_in_place_leaves_no_temporary_file(
        request, host, no_tmpfile, existing, calls, signal):
    named = request.node.callspec.id.endswith("named temporary file")
    docker_host(host)
    if existing:
        host.write(DAEMON, OLD)
    else:
        host.mkdir("/etc/docker")
    before = snapshot(host)
    host.write(NO_TMPFILE_PATH, no_tmpfile, mode=0o755)
    result = host.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}",
                       "-e", f"inject={calls}:error=EINTR:signal={signal}:when=1",
                       *([NO_TMPFILE_PATH] if named else []), str(ZORVO), "config:mirror"],
                      input="\n", timeout=30)
    assert result.returncode != 0, result.stdout.decode()
    assert DONE not in result.stdout.decode()
    # Nothing changed: no temporary file, the old file (or none) in place.
    assert changed_paths(before, snapshot(host)) == set()
    assert host.text(DAEMON) == (OLD if existing else None)

