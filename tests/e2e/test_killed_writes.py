"""A run killed in the middle of a write, and the run after it: strace ends the program with
SIGKILL at each call of a kind in turn. A bind-mounted daemon file, rewritten in place, must
hold its old text, its new text, or a text no JSON reader takes, and the next run must complete
the rewrite and say so; a client file must leave no temporary copy of the credentials behind
once the next run is over."""

import json
import re

import pexpect
import pytest

from account_dialogue import MIRRORS, OVERWRITE_QUESTION, Dialogue
from mirror_fixtures import DAEMON, MIRROR, daemon_text, docker_host
from test_shared_host_files import NO_TMPFILE, NO_TMPFILE_PATH, compile_helper
from throwaway_host import TEST_DIR, ZORVO, sanitizer_build
from token_server import TOKEN_PATH, TokenServer

A = "https://a.example"

# The calls a rewrite in place makes to change the file and get it on disk.
REWRITE_CALLS = ["pwrite64", "ftruncate", "fallocate", "fsync"]
REAL = "/srv/real/daemon.json"
RESULTS = TEST_DIR + "/kills"
COMPLETED = re.compile(
    re.escape("配置文件上次原地改写时被中断，已按改写记录完成改写： " + DAEMON + "，备份文件： ")
    + r"(/etc/docker/daemon\.json\.bak-\d{8}-\d{6}(?:-\d+)?)\n")
IN_PLACE = "配置文件是挂载点，无法整体替换，已在备份后原地改写，备份文件： "

# Runs inside one throwaway host: for each call and each n, the file gets its old text back, the
# program is run under strace and killed at the n-th such call, then run once more as it is.
# What each run left is kept under RESULTS/CALL-N/; the n where a run is no longer killed ends
# that call's series. usage: python3 DRIVER ZORVO WRAPPER|- CALL...
DRIVER = r"""
import os, shutil, subprocess, sys
zorvo, wrapper, calls = sys.argv[1], sys.argv[2], sys.argv[3:]
wrapped = [] if wrapper == "-" else [wrapper]
real, results = "/srv/real/daemon.json", "/opt/zorvo-test/kills"
with open("/opt/zorvo-test/old.json", "rb") as f:
    old = f.read()

def ours(name):
    return name.startswith(".daemon.json") or name.startswith("daemon.json.")

def keep(case, step, run):
    os.makedirs(case, exist_ok=True)
    with open(f"{case}/{step}.screen", "wb") as f:
        f.write(run.stdout)
    with open(f"{case}/{step}.status", "w") as f:
        f.write(str(run.returncode))
    shutil.copyfile(real, f"{case}/{step}.after")
    with open(f"{case}/{step}.names", "w") as f:
        f.write("\n".join(sorted(n for n in os.listdir("/etc/docker") if ours(n))))

for call in calls:
    for n in range(1, 60):
        for name in os.listdir("/etc/docker"):
            if ours(name):
                os.unlink("/etc/docker/" + name)
        with open(real, "r+b") as f:
            f.write(old)
            f.truncate()
        case = f"{results}/{call}-{n}"
        killed = subprocess.run(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
             "-e", f"inject={call}:signal=KILL:when={n}", *wrapped, zorvo, "config:mirror"],
            input=b"\n", capture_output=True)
        keep(case, "killed", killed)
        if killed.returncode == 0:
            break
        keep(case, "next", subprocess.run([*wrapped, zorvo, "config:mirror"], input=b"\n",
                                          capture_output=True))
"""


def labelled(size: int) -> dict:
    """Daemon settings with a labels list long enough to make the file about size bytes in
    Python's compact form: the list a torn rewrite could splice."""
    settings = {"log-level": "warn", "registry-mirrors": [A], "labels": []}
    while len(json.dumps(settings, separators=(",", ":"))) < size:
        settings["labels"].append(f"node-{len(settings['labels']):05}=zone-{'x' * 20}")
    return settings


# The old texts: one whose new text is shorter (the cut tears it), a compact one, an indented
# one and one in the program's own form, from one to five of the pieces a rewrite writes.
SIZES = {
    "2.5 KB padded": json.dumps(labelled(1000), indent=12),
    "75 KB compact": json.dumps(labelled(75_000), separators=(",", ":")),
    "120 KB indented": json.dumps(labelled(80_000), indent=4),
    "300 KB own form": daemon_text(labelled(260_000)),
}


def kill_points(host, call: str) -> list[int]:
    found = sorted(int(name.rsplit("-", 1)[1]) for name in host.listdir(RESULTS)
                   if name.rsplit("-", 1)[0] == call)
    return found


def kept(host, case: str, step: str, what: str) -> str:
    return host.read(f"{RESULTS}/{case}/{step}.{what}").decode()


def is_json(text: bytes) -> bool:
    try:
        json.loads(text)
    except ValueError:
        return False
    return True


# Each size as the program writes it, and the smallest on a file system without unnamed files,
# where the journal has its name from the start.
REWRITES = [(size, False) for size in SIZES] + [("2.5 KB padded", True)]


@pytest.fixture(scope="module")
def no_tmpfile(tmp_path_factory):
    return compile_helper(tmp_path_factory, "no-tmpfile", NO_TMPFILE)


@pytest.mark.parametrize("size, named", REWRITES,
                         ids=[s + (", named journal" if n else "") for s, n in REWRITES])
def test_a_rewrite_in_place_killed_anywhere_is_whole_or_invalid_and_completed_next(
        host, no_tmpfile, size, named):
    old = SIZES[size]
    if sanitizer_build():
        pytest.skip("the sanitizers' run-time makes calls of its own, so the count is not ours")
    settings = json.loads(old)
    new = daemon_text({**settings, "registry-mirrors": [MIRROR, A]})
    docker_host(host)
    host.write(DAEMON, "")
    host.write(REAL, old, mode=0o640)
    host.write(TEST_DIR + "/old.json", old)
    host.write(TEST_DIR + "/driver.py", DRIVER)
    host.hook("setup.sh", f"mount --bind {REAL} {DAEMON}\n")
    host.write(NO_TMPFILE_PATH, no_tmpfile, mode=0o755)
    result = host.run(["python3", TEST_DIR + "/driver.py", str(ZORVO),
                       NO_TMPFILE_PATH if named else "-", *REWRITE_CALLS], timeout=600)
    assert result.returncode == 0, result.stderr.decode()
    for call in REWRITE_CALLS:
        points = kill_points(host, call)
        # Each series ends with a run that was not killed, after at least one that was.
        assert len(points) >= 2 and points == list(range(1, len(points) + 1)), (call, points)
        for n in points[:-1]:
            case = f"{call}-{n}"
            after = host.read(f"{RESULTS}/{case}/killed.after")
            names = kept(host, case, "killed", "names").split()
            torn = after.startswith(b"\0")
            assert kept(host, case, "killed", "status") != "0", case
            # Old, new, or no JSON at all: never a mix that reads as settings.
            assert after in (old.encode(), new.encode()) or not is_json(after), (case, after[:80])
            # A text no reader takes is one that begins with the torn mark, and has the journal
            # that completes it.
            assert is_json(after) or torn, (case, after[:80])
            assert not torn or ".daemon.json.rewrite-journal" in names, (case, names)
            screen = kept(host, case, "next", "screen")
            completed = COMPLETED.search(screen)
            assert bool(completed) == torn, (case, screen)
            assert kept(host, case, "next", "status") == "0", (case, screen)
            assert host.read(f"{RESULTS}/{case}/next.after") == new.encode(), case
            left = kept(host, case, "next", "names").split()
            assert not [n for n in left if n.startswith(".")], (case, left)
            if completed:
                # The notice names the file and the copy of its old text.
                backup = completed.group(1)
                assert backup.rsplit("/", 1)[1] in left, (case, left)
                assert screen.startswith(completed.group(0)) or IN_PLACE not in screen, screen
        last = f"{call}-{points[-1]}"
        assert IN_PLACE in kept(host, last, "killed", "screen")
        assert host.read(f"{RESULTS}/{last}/killed.after") == new.encode()


# ---- the client file ------------------------------------------------------------------------

CLIENT = "/root/.docker/config.json"
CLIENT_OLD = json.dumps({"auths": {"other.example": {"auth": "b3RoZXI6c2VjcmV0"}}}, indent=4)
ACCOUNT, PASSWORD = "13800138000", "pw-S3cret"
# The encoded account, as the entries hold it.
ACCOUNT_MARK = "MTM4MDAxMzgwMDA6cHctUzNjcmV0"
# Where a kill leaves a named copy: the new file linked under a temporary name before the
# exchange, the old one under it after the exchange until it is removed; on a file system
# without unnamed files the new one has the name from the start.
ACCOUNT_KILLS = [(call, named) for call in ["fsync", "renameat2", "unlinkat"]
                 for named in [False, True]]


def account_run(host, wrapper: list[str]) -> tuple[str, int]:
    """config:account with every registry asked for; an earlier run's entries are overwritten."""
    dialogue = Dialogue(host, wrapper=wrapper)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    dialogue.answer_registries("y", ["y"] * len(MIRRORS))
    if dialogue.child.expect_exact([OVERWRITE_QUESTION.encode(), pexpect.EOF], timeout=30) == 0:
        dialogue.child.send(b"y\r")
    return dialogue.finish()


@pytest.mark.parametrize("call, named", ACCOUNT_KILLS,
                         ids=[c + (", named temporary file" if n else "") for c, n in ACCOUNT_KILLS])
def test_a_killed_account_run_leaves_no_temporary_file_after_the_next(
        host, pki, no_tmpfile, call, named):
    if sanitizer_build():
        pytest.skip("the sanitizers' run-time makes calls of its own, so the count is not ours")
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(host)
    host.fake("snap", "exit 0")
    host.write(NO_TMPFILE_PATH, no_tmpfile, mode=0o755)
    without_unnamed = [NO_TMPFILE_PATH] if named else []
    kills = 0
    for n in range(1, 30):
        for name in host.listdir("/root/.docker"):
            host.remove("/root/.docker/" + name)
        host.write(CLIENT, CLIENT_OLD, mode=0o600)
        screen, status = account_run(host, [
            "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
            "-e", f"inject={call}:signal=KILL:when={n}", *without_unnamed])
        if status == 0:
            break
        kills += 1
        # The killed run's file: the old one, or the new one whole.
        assert json.loads(host.text(CLIENT))["auths"]["other.example"], (call, n)
        screen, status = account_run(host, without_unnamed)
        assert status == 0, screen
        assert host.listdir("/root/.docker") == ["config.json"], (call, n)
        assert ACCOUNT_MARK in host.text(CLIENT)
    assert kills > 0


# ---- a rewrite that could not be put back ---------------------------------------------------


def test_a_rewrite_that_could_not_be_put_back_is_completed_by_the_next_run(host):
    old = SIZES["2.5 KB padded"]
    new = daemon_text({**json.loads(old), "registry-mirrors": [MIRROR, A]})
    docker_host(host)
    host.write(DAEMON, "")
    host.write(REAL, old, mode=0o640)
    host.hook("setup.sh", f"mount --bind {REAL} {DAEMON}\n")
    # Every write of the file from the first piece on fails: the new text stops half-way, and
    # putting the old one back fails too.
    result = host.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                       "-e", "inject=pwrite64:error=EIO:when=2+", str(ZORVO), "config:mirror"],
                      input="\n", env=host.env(ASAN_OPTIONS="detect_leaks=0"), timeout=60)
    screen = result.stdout.decode()
    assert result.returncode == 1, screen
    failure = re.search(
        re.escape("配置文件写入失败，写入配置文件失败: write " + DAEMON + ": input/output error"
                  " (the old content could not be put back; the old content is kept in ")
        + r"(\S+)\)\n", screen)
    assert failure, screen
    backup = failure.group(1)
    # Loudly incomplete: no JSON reader takes it, and the journal is there to complete it.
    assert host.read(REAL).startswith(b"\0")
    assert ".daemon.json.rewrite-journal" in host.listdir("/etc/docker")
    # The next run has the host mounted anew, as after a reboot: the file's device number is
    # another one, its inode the same.
    result = host.zorvo("config:mirror", input="\n")
    screen = result.stdout.decode()
    assert result.returncode == 0, screen
    completed = COMPLETED.search(screen)
    assert completed and completed.group(1) == backup, screen
    assert host.text(REAL) == new
    assert host.text(backup) == old
    assert not [n for n in host.listdir("/etc/docker") if n.startswith(".daemon.json")]
