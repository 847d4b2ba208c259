"""Two writers of one settings file: runs of the program side by side, another program that
rewrites the file while a run waits at a question or between its read and its write, backups
made within one second, a file bind-mounted from a full file system, a signal or a failing call
in the middle of a write, and a file too large for the memory the program may use."""

import json
import re
import shlex
import stat
import subprocess
import time

import pexpect
import pytest

from account_dialogue import DOCKER_HUB_QUESTION, MIRRORS, SUCCESS, Dialogue, mirror_question
from mirror_fixtures import (
    ALREADY, DAEMON, DONE, FIRST_QUESTION, FORCE_QUESTION, MIRROR, RELOAD_DECLINED, RELOAD_QUESTION,
    daemon_text, docker_host, etc_docker_names, path_line, process_line,
)
from throwaway_host import TEST_DIR, ZORVO, chown
from token_server import TOKEN_PATH, TokenServer

A = "https://a.example"
OLD = daemon_text({"log-level": "warn", "registry-mirrors": [A]})
NEW = daemon_text({"log-level": "warn", "registry-mirrors": [MIRROR, A]})
REAPPLIED = "配置文件已被其他程序修改，已在其最新内容上重新应用本次更改： "
CHANGED_MARK = TEST_DIR + "/changed"
BACKUP = re.compile(r"原配置文件已备份到： (\S+)\n")


def reapplied(path: str = DAEMON) -> str:
    return REAPPLIED + path + "\n"


# ---- another program that edits the file ---------------------------------------------------

# Waits until a run of the program holds the file (its directory is locked from the read to the
# write) and has read it, then changes the file as other programs do, a new file renamed over it, and leaves a
# mark. usage: python3 WRITER DIRECTORY FILE PYTHON-EXPRESSION-ON-data
EDIT_WHILE_HELD = r"""
import fcntl, json, os, sys, time
directory, path, change, mark = sys.argv[1:5]
fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
for _ in range(3000):
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        break
    fcntl.flock(fd, fcntl.LOCK_UN)
    time.sleep(0.01)
else:
    sys.exit("the program never held the file")
# The lock is taken before the read, and the run then waits at its question for far longer
# than it takes to read the file.
time.sleep(0.2)
with open(path) as f:
    data = json.load(f)
exec(change)
with open(path + ".other", "w") as f:
    json.dump(data, f, indent=4)
os.chmod(path + ".other", os.stat(path).st_mode & 0o7777)
os.replace(path + ".other", path)
open(mark, "w").close()
"""
EDITOR = TEST_DIR + "/edit-while-held.py"


def edit_while_held(host, directory: str, path: str, change: str) -> str:
    """Installs the editor; gives the line of the host's set-up that starts it."""
    host.write(EDITOR, EDIT_WHILE_HELD)
    return (f"python3 {EDITOR} {directory} {path} {shlex.quote(change)} {CHANGED_MARK}"
            f" > {TEST_DIR}/editor.log 2>&1 &\n")


def wait_for_the_edit(host) -> None:
    for _ in range(1000):
        if host.exists(CHANGED_MARK):
            return
        time.sleep(0.01)
    raise AssertionError(host.text(TEST_DIR + "/editor.log"))


def transcript(host) -> str:
    return (host.dir / "transcript.log").read_bytes().decode().replace("\r\n", "\n")


def test_a_setting_added_while_the_mirror_question_waits_is_kept(host):
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [A, MIRROR]}))
    host.hook("setup.sh", edit_while_held(
        host, "/etc/docker", DAEMON, "data['insecure-registries'] = ['registry.intranet:5000']"))
    child = host.spawn_zorvo("config:mirror")
    child.expect_exact(FIRST_QUESTION.encode())
    # The administrator's change lands while the question waits.
    wait_for_the_edit(host)
    child.send(b"y\r")
    child.expect_exact(RELOAD_QUESTION.encode())
    child.send(b"\r")
    child.expect_exact(b"systemctl restart docker\r\n")
    child.expect(pexpect.EOF)
    child.close()
    assert transcript(host) == (
        path_line() + f"[{A} {MIRROR}]\n" + FIRST_QUESTION + "y\n" + reapplied() + DONE
        + RELOAD_QUESTION + "\n" + RELOAD_DECLINED)
    assert host.text(DAEMON) == daemon_text(
        {"insecure-registries": ["registry.intranet:5000"], "registry-mirrors": [MIRROR, A]})


def test_a_docker_login_during_the_account_questions_is_kept(host, pki):
    client = "/root/.docker/config.json"
    host.write(client, json.dumps({"auths": {"ghcr.quelm.example": {"auth": "b2xk"}}}),
               mode=0o600)
    host.fake("snap", "exit 0")
    # The login writes its entry while the first registry question waits.
    login = edit_while_held(host, "/root/.docker", client,
                            "data['auths']['registry.example.com'] = {'auth': 'bG9naW4='}")
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(host, extra_setup=login)
    dialogue = Dialogue(host)
    dialogue.sign_in("13800138000", "pw")
    dialogue.expect(DOCKER_HUB_QUESTION)
    wait_for_the_edit(host)
    dialogue.child.send(b"n\r")
    for upstream, _ in MIRRORS:
        dialogue.answer(mirror_question(upstream), "y" if upstream == "ghcr.io" else "n")
    screen, status = dialogue.finish()
    assert status == 0, screen
    assert screen.endswith(reapplied(client) + SUCCESS + "\n"), screen
    auth = "MTM4MDAxMzgwMDA6cHc="  # 13800138000:pw
    assert json.loads(host.text(client)) == {"auths": {
        "registry.example.com": {"auth": "bG9naW4="},  # the login's entry stays
        "ghcr.quelm.example": {"auth": auth},
        "docker.quelm.example": {"auth": auth},
    }}
    assert stat.S_IMODE(host.stat(client).st_mode) == 0o600


# ---- runs side by side, and a second writer -----------------------------------------------

# Appends its entries to registry-mirrors one by one, each a read, a change and a new file
# renamed over the old one, as jq and a shell do it. Before its rename it looks at the file
# again and starts over when it was replaced meanwhile, so that it undoes no change itself.
APPENDER = r"""
import json, os, sys, time
path, count = sys.argv[1], int(sys.argv[2])
def version(st):
    return (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
for i in range(count):
    while True:
        with open(path) as f:
            before = version(os.fstat(f.fileno()))
            data = json.load(f)
        data["registry-mirrors"].append(f"https://w{i}.example")
        with open(path + ".other", "w") as f:
            json.dump(data, f)
        if version(os.stat(path)) == before:
            os.replace(path + ".other", path)
            break
    time.sleep(0.02)
"""


@pytest.mark.parametrize("runs", [8, 32])
def test_runs_side_by_side_with_a_second_writer_end_as_some_serial_order(host, runs):
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [A]}))
    host.write(TEST_DIR + "/appender.py", APPENDER)
    writes = 40
    # Every other run removes the mirror, the rest put it first.
    script = f"""
cd {TEST_DIR}
for i in $(seq {runs}); do
  if [ $((i % 2)) = 0 ]; then command=config:mirror; else command=remove:mirror; fi
  ( {ZORVO} $command </dev/null > out.$i 2>&1; echo $? > status.$i; echo $command > command.$i ) &
done
python3 appender.py {DAEMON} {writes} &
wait
"""
    result = host.run(["bash", "-c", script], timeout=240)
    assert result.returncode == 0, result.stderr.decode()
    outputs = [host.text(f"{TEST_DIR}/out.{i}") for i in range(1, runs + 1)]
    for i in range(1, runs + 1):
        assert host.text(f"{TEST_DIR}/status.{i}") == "0\n", outputs[i - 1]
        assert "失败" not in outputs[i - 1], outputs[i - 1]
    appended = [f"https://w{i}.example" for i in range(writes)]
    final = json.loads(host.text(DAEMON))
    # Each serial order of the runs and the writer's appends ends with the writer's entries
    # behind A, in their order and each once, and the mirror first if the last of the runs put
    # it there, or nowhere if the last took it out; nothing else.
    serial_ends = [{"registry-mirrors": [A, *appended]},
                   {"registry-mirrors": [MIRROR, A, *appended]}]
    assert final in serial_ends, final
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


WAITING = "另一个进程正在修改配置文件，等待其完成后继续： "


def second_run_waiting(host, second: str, then: str) -> None:
    """Holds one config:mirror at the mirror question, its answers to come from descriptor 3,
    starts `second` beside it until it says it waits, then runs the script's rest, `then`. The
    shell has job control, so that it does not start its background runs with SIGINT ignored."""
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [A, MIRROR]}))
    script = f"""
set -m
cd {TEST_DIR}
mkfifo answers
{ZORVO} config:mirror < answers > first.out 2>&1 & first=$!
exec 3> answers
until grep -q '不在首位' first.out; do sleep 0.05; done
{ZORVO} {second} < /dev/null > second.out 2>&1 & second=$!
until grep -q '等待其完成' second.out; do sleep 0.05; done
{then}"""
    result = host.run(["bash", "-c", script], timeout=60)
    assert result.returncode == 0, result.stderr.decode()


def test_a_run_that_waits_for_another_says_so_once_and_goes_on(host):
    """The second run reaches the file while the first holds it at the mirror question: it says
    once that it waits, and goes on from what the first one wrote."""
    second_run_waiting(host, "config:mirror", """
sleep 0.5
printf 'y\\n\\n' >&3
exec 3>&-
wait $first; echo $? > first.status
wait $second; echo $? > second.status
""")
    first, second = host.text(TEST_DIR + "/first.out"), host.text(TEST_DIR + "/second.out")
    assert host.text(TEST_DIR + "/first.status") == "0\n", first
    assert host.text(TEST_DIR + "/second.status") == "0\n", second
    assert WAITING not in first, first
    assert second.startswith(
        path_line() + WAITING + DAEMON + "\n" + f"[{MIRROR} {A}]\n" + ALREADY), second
    assert second.count(WAITING) == 1, second
    assert host.text(DAEMON) == daemon_text({"registry-mirrors": [MIRROR, A]})


@pytest.mark.parametrize("signal", ["INT", "TERM", "HUP"])
def test_a_run_waiting_for_another_ends_at_a_signal_and_changes_nothing(host, signal):
    second_run_waiting(host, "remove:mirror", f"""
kill -{signal} $second
wait $second; echo $? > second.status
printf 'n\\n' >&3
exec 3>&-
wait $first
""")
    second = host.text(TEST_DIR + "/second.out")
    assert host.text(TEST_DIR + "/second.status") != "0\n", second
    assert host.text(DAEMON) == daemon_text({"registry-mirrors": [A, MIRROR]})
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


def test_forced_overwrites_within_one_second_each_keep_a_backup(host):
    docker_host(host)
    count = 32
    script = f"""
for i in $(seq {count}); do
  printf '{{"broken": %s,' $i > {DAEMON}
  printf 'y\\n\\n' | {ZORVO} config:mirror > {TEST_DIR}/out.$i 2>&1 || echo "run $i: $?"
done
"""
    result = host.run(["bash", "-c", script], timeout=240)
    assert result.stdout == b"", result.stdout.decode()
    backups = {}
    for i in range(1, count + 1):
        screen = host.text(f"{TEST_DIR}/out.{i}")
        assert FORCE_QUESTION in screen and DONE in screen, screen
        found = BACKUP.search(screen)
        assert found, screen
        backups[found.group(1)] = '{"broken": %d,' % i
    assert len(backups) == count
    for path, text in backups.items():
        assert re.fullmatch(r"/etc/docker/daemon\.json\.bak-\d{8}-\d{6}(-\d+)?", path), path
        assert host.text(path) == text
    assert host.text(DAEMON) == daemon_text({"log-level": "error", "registry-mirrors": [MIRROR]})


def test_backup_names_taken_ahead_of_time_are_passed_over(host):
    # In /tmp anyone may make names: another user takes those of the next seconds, one of
    # them a link to a file of root's.
    path = "/tmp/daemon.json"
    docker_host(host, daemon_line=process_line(f"dockerd --config-file={path}"))
    host.write(path, "{broken")
    now = time.time()
    taken = []
    for second in range(-1, 30):
        name = f"{path}.bak-" + time.strftime("%Y%m%d-%H%M%S", time.localtime(now + second))
        if second % 2:
            host.symlink(name, "/etc/shadow")
        else:
            host.write(name, "the user's own")
        chown(host, name, 1000)
        taken.append(name)
    result = host.zorvo("config:mirror", input="y\n\n")
    screen = result.stdout.decode()
    assert result.returncode == 0, screen
    backup = BACKUP.search(screen).group(1)
    assert backup.rsplit("-", 1)[0] in taken and backup.endswith("-1"), backup
    assert host.text(backup) == "{broken"
    assert host.stat(backup).st_uid == 0
    for name in taken:
        info = host.stat(name)
        assert info.st_uid == 1000
        if stat.S_ISREG(info.st_mode):
            assert host.text(name) == "the user's own"
    assert host.text(path) == daemon_text({"log-level": "error", "registry-mirrors": [MIRROR]})


# ---- a file bind-mounted into place, rewritten where it is --------------------------------

SMALL = "/srv/small"
# A file system with no space to spare: the daemon file lives there and is bind-mounted onto
# /etc/docker/daemon.json, as a container gets it.
BIND_FROM_FULL = (f"mkdir -p {SMALL}\n"
                  f"mount -t tmpfs -o size=16k,mode=0755 tmpfs {SMALL}\n"
                  f"cp /opt/zorvo-test/daemon.json {SMALL}/daemon.json\n"
                  f"dd if=/dev/zero of={SMALL}/filler bs=4k 2>/dev/null || true\n"
                  f"mount --bind {SMALL}/daemon.json {DAEMON}\n")
BIND_FROM_ROOMY = (f"mkdir -p {SMALL}\n"
                   f"mount -t tmpfs -o size=1m,mode=0755 tmpfs {SMALL}\n"
                   f"cp /opt/zorvo-test/daemon.json {SMALL}/daemon.json\n"
                   f"mount --bind {SMALL}/daemon.json {DAEMON}\n")
KEEP_SMALL = f"mkdir -p {TEST_DIR}/after\ncp -a {SMALL}/daemon.json {TEST_DIR}/after/\n"
# A daemon file with room to shrink: the new text is shorter, so a cut that never comes shows.
PADDED = json.dumps({"log-level": "warn", "registry-mirrors": [A],
                     "x-notes": ["n" * 40] * 60}, indent=8)


def bind_mounted(host, old: str, setup: str) -> None:
    docker_host(host)
    host.write(DAEMON, "")
    host.write(TEST_DIR + "/daemon.json", old, mode=0o640)
    host.hook("setup.sh", setup)
    host.hook("teardown.sh", KEEP_SMALL)


def filling_a_page(settings: dict) -> str:
    """The settings' written form with a note that makes it fill most of a 4 KiB page, so that
    the mirror's line more needs a page of its own."""
    settings = {**settings, "x-note": ""}
    settings["x-note"] = "n" * (4080 - len(daemon_text(settings)))
    return daemon_text(settings)


def test_a_mount_point_on_a_full_file_system_is_left_whole(host):
    old = filling_a_page({"log-level": "warn", "registry-mirrors": [A]})
    bind_mounted(host, old, BIND_FROM_FULL)
    result = host.zorvo("config:mirror", input="\n")
    screen = result.stdout.decode()
    assert result.returncode == 1
    assert screen.startswith(
        path_line() + f"[{A}]\n" + "配置文件写入失败，写入配置文件失败: fallocate " + DAEMON
        + ": no space left on device (the file is unchanged; the old content is kept in "
        + DAEMON + ".bak-"), screen
    assert screen.count("\n") == 3 and RELOAD_QUESTION not in screen
    assert host.text(TEST_DIR + "/after/daemon.json") == old


def strace(host, calls: str, inject: str, *args: str, **kwargs):
    return strace_injecting(host, {calls: inject}, *args, **kwargs)


def strace_injecting(host, injections: dict[str, str], *args: str, **kwargs):
    """Runs the program under strace, each call named injected with what its entry says."""
    options = ["-e", "trace=" + ",".join(injections)]
    for calls, inject in injections.items():
        options += ["-e", f"inject={calls}:{inject}"]
    return host.run(["strace", "-f", "-qq", "-o", "/dev/null", *options, str(ZORVO), *args],
                    env=host.env(ASAN_OPTIONS="detect_leaks=0"), timeout=60, **kwargs)


def test_a_failed_write_in_place_puts_the_old_content_back(host):
    bind_mounted(host, PADDED, BIND_FROM_ROOMY)
    result = strace(host, "pwrite64", "error=ENOSPC:when=1", "config:mirror", input="\n")
    screen = result.stdout.decode()
    assert result.returncode == 1, screen
    assert ("配置文件写入失败，写入配置文件失败: write " + DAEMON + ": no space left on device"
            " (the old content was put back; the old content is kept in " + DAEMON
            + ".bak-") in screen, screen
    assert host.text(TEST_DIR + "/after/daemon.json") == PADDED


# Settings whose text is longer than three of the 64 KiB pieces it is written in.
LARGE_SETTINGS = {"log-level": "warn", "registry-mirrors": [A], "x-notes": ["n" * 100] * 2000}


# The first write of the file puts the torn mark in its first byte; the pieces follow it.
@pytest.mark.parametrize("failing", [None, 3, 5],
                         ids=["written whole", "second piece fails", "last piece fails"])
def test_a_large_file_is_rewritten_in_place_piece_by_piece(host, failing):
    old = daemon_text(LARGE_SETTINGS)
    new = daemon_text({**LARGE_SETTINGS, "registry-mirrors": [MIRROR, A]})
    assert 3 * 65536 < len(new) <= 4 * 65536
    bind_mounted(host, old, BIND_FROM_ROOMY)
    if failing is None:
        result = host.zorvo("config:mirror", input="\n", timeout=30)
    else:
        result = strace(host, "pwrite64", f"error=ENOSPC:when={failing}", "config:mirror",
                        input="\n")
    screen = result.stdout.decode()
    after = host.text(TEST_DIR + "/after/daemon.json")
    if failing is None:
        assert result.returncode == 0, screen
        assert "配置文件是挂载点，无法整体替换，已在备份后原地改写" in screen, screen
        assert after == new
    else:
        assert result.returncode == 1, screen
        assert "no space left on device (the old content was put back;" in screen, screen
        assert after == old


@pytest.mark.parametrize("signal", ["SIGTERM", "SIGINT", "SIGHUP"])
def test_a_signal_between_the_overwrite_and_the_cut_waits_for_the_cut(host, signal):
    bind_mounted(host, PADDED, BIND_FROM_ROOMY)
    # strace takes the call back and delivers the signal in its place, as a signal that
    # arrives between the overwrite and the cut would.
    result = strace(host, "ftruncate", f"error=EINTR:signal={signal}:when=1", "config:mirror",
                    input="\n")
    assert result.returncode != 0
    expected = json.loads(PADDED)
    expected["registry-mirrors"].insert(0, MIRROR)
    # The signal ended the run only once the file was whole again: the new text, cut to length.
    assert host.text(TEST_DIR + "/after/daemon.json") == daemon_text(expected)


# Waits until a run of the program has put its new file beside the old one under a temporary
# name, the last step before the new file takes the name, then renames a file of its own over
# the old one. usage: python3 WRITER DIRECTORY FILE TEXT
REPLACE_AT_THE_LAST_STEP = r"""
import os, sys, time
directory, path, text = sys.argv[1:4]
prefix = "." + os.path.basename(path) + ".tmp"
for _ in range(3000):
    if any(name.startswith(prefix) for name in os.listdir(directory)):
        break
    time.sleep(0.01)
else:
    sys.exit("the program never made its temporary file")
with open(path + ".other", "w") as f:
    f.write(text)
os.replace(path + ".other", path)
"""


def another_program_replaces_at_the_last_step(host) -> str:
    """A Docker host whose daemon file another program replaces by rename once the run's new
    file has its temporary name; the other program's text."""
    docker_host(host)
    host.write(DAEMON, OLD, mode=0o644)
    other = daemon_text({"log-level": "debug", "registry-mirrors": [A]})
    writer = TEST_DIR + "/replace-at-the-last-step.py"
    host.write(writer, REPLACE_AT_THE_LAST_STEP)
    host.hook("setup.sh", f"python3 {writer} /etc/docker {DAEMON} {shlex.quote(other)}"
                          f" > {TEST_DIR}/writer.log 2>&1 &\n")
    return other


@pytest.mark.parametrize("signal", ["SIGTERM", "SIGINT"])
def test_a_signal_at_the_exchange_keeps_the_file_another_program_put_there(host, signal):
    other = another_program_replaces_at_the_last_step(host)
    # Once the new file has its temporary name the run waits a moment, in which the other
    # program's file takes the name; the signal is there when the exchange returns, as one that
    # arrives right after it would be.
    result = strace_injecting(
        host, {"linkat": "delay_exit=1000000:when=1", "renameat2": f"signal={signal}:when=1"},
        "config:mirror", input="\n")
    assert result.returncode != 0, result.stdout.decode()
    # The other program's file was not the one the change was made on: it stays.
    assert host.text(DAEMON) == other
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


def test_a_failed_exchange_back_still_gives_the_other_programs_file_its_name_back(host):
    another_program_replaces_at_the_last_step(host)
    # The other program's file takes the name while the run waits; the exchange that would put
    # it back fails.
    result = strace_injecting(
        host, {"linkat": "delay_exit=1000000:when=1", "renameat2": "error=EIO:when=2"},
        "config:mirror", input="\n")
    screen = result.stdout.decode()
    assert result.returncode == 0, screen
    assert reapplied() in screen
    assert host.text(DAEMON) == daemon_text({"log-level": "debug", "registry-mirrors": [MIRROR, A]})
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


# ---- durable directories --------------------------------------------------------------------


def test_a_failed_flush_of_the_directory_keeps_the_old_file(host):
    docker_host(host)
    host.write(DAEMON, OLD, mode=0o640)
    # The first flush is the new file's, the second the directory's after the exchange.
    result = strace(host, "fsync", "error=EIO:when=2", "config:mirror", input="\n")
    screen = result.stdout.decode()
    assert result.returncode == 1, screen
    assert screen == (path_line() + f"[{A}]\n"
                      + "配置文件写入失败，写入配置文件失败: sync /etc/docker: input/output error\n")
    assert host.text(DAEMON) == OLD
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


def test_a_directory_made_for_the_file_is_flushed_into_its_parent(host):
    path = "/srv/made/daemon.json"
    docker_host(host, daemon_line=process_line(f"dockerd --config-file={path}"))
    host.mkdir("/srv")
    result = strace(host, "fsync", "error=EIO:when=1", "config:mirror", input="\n")
    screen = result.stdout.decode()
    assert result.returncode == 1, screen
    assert screen.endswith("配置文件写入失败，创建目录失败: sync /srv: input/output error\n"), screen


# ---- too large for the memory allowed -------------------------------------------------------


def sanitizer_build() -> bool:
    dynamic = subprocess.run(["readelf", "--wide", "--dynamic", str(ZORVO)], capture_output=True,
                             text=True, check=True).stdout
    return "libasan" in dynamic


@pytest.mark.parametrize("command", ["config:mirror", "remove:mirror"])
def test_a_file_too_large_for_the_memory_allowed_ends_with_one_line(host, command):
    if sanitizer_build():
        pytest.skip("a sanitizer's run-time reserves more address space than the limit allows")
    docker_host(host)
    # 62 MB of small lists: far more as values in memory than the 300 MB the run may use.
    big = '{"registry-mirrors": ["' + A + '"], "x": [' + ",".join(["[]"] * 20_600_000) + "]}"
    host.write(DAEMON, big)
    result = host.run(["bash", "-c", f"ulimit -v 300000; exec {ZORVO} {command}"], input="\n",
                      timeout=120)
    screen = result.stdout.decode()
    assert result.returncode == 1, screen
    assert screen == path_line() + "内存不足，命令已中止\n"
    assert b"terminate called" not in result.stderr
    assert host.read(DAEMON) == big.encode()
