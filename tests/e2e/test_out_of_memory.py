"""Every command that runs out of memory, wherever in its run, ends with one error line and
status 1 and leaves the files as they were: a daemon file too large for the memory allowed,
plain or bind-mounted into place, for both mirror commands and `config`, and a client file too
large for it in `config:account`. The limit is a real `ulimit -v`; the limits chosen put the
shortage in the read, in the list shown after it and in the write."""

import pexpect
import pytest

from account_dialogue import ACCOUNT_PROMPT, PASSWORD_PROMPT, Dialogue
from account_dialogue import FIRST_QUESTION as ACCOUNT_QUESTION
from mirror_fixtures import (
    DAEMON, FIRST_QUESTION, MIRROR, REMOVING, docker_host, etc_docker_names, path_line,
)
from throwaway_host import ZORVO, sanitizer_build
from token_server import TOKEN_PATH, TokenServer

OUT_OF_MEMORY = "内存不足，命令已中止\n"
REAL = "/srv/real/daemon.json"
CLIENT_FILE = "/root/.docker/config.json"

pytestmark = pytest.mark.skipif(
    sanitizer_build(), reason="a sanitizer's run-time reserves more address space than any limit")


def limited(kib: int) -> list[str]:
    """A command line prefix that runs the program under an address-space limit of kib KiB."""
    return ["bash", "-c", f'ulimit -v {kib}; exec "$0" "$@"']


def mirrors_after(entries: int, item: str) -> str:
    """A daemon file whose registry-mirrors holds `entries` small items and then the mirror:
    both mirror commands change it, and the list itself is what fills the memory."""
    return ('{"log-level": "warn", "registry-mirrors": [' + ",".join([item] * entries)
            + ', "' + MIRROR + '"]}')


def other_key(entries: int) -> str:
    """A daemon file whose size lies in another key: the list shown is short."""
    return ('{"registry-mirrors": ["https://a.example", "' + MIRROR + '"], "x": ['
            + ",".join(["[]"] * entries) + "]}")


# (file, limit in KiB): the 62 MB and 37 MB files of a report, then a 36 MB list under limits
# that put the shortage in the read, in the showing of the list and in the write, and a list
# of texts. The limits fit what the program needs today: a leaner program may need them
# lowered to run out at all.
DAEMON_FILES = {
    "62 MB under 450000": (lambda: other_key(20_600_000), 450_000),
    "37 MB under 300000": (lambda: mirrors_after(12_300_000, "[]"), 300_000),
    "36 MB under 800000": (lambda: mirrors_after(12_000_000, "[]"), 800_000),
    "36 MB under 900000": (lambda: mirrors_after(12_000_000, "[]"), 900_000),
    "36 MB under 1200000": (lambda: mirrors_after(12_000_000, "[]"), 1_200_000),
    "36 MB of texts under 1000000": (lambda: mirrors_after(9_000_000, '"x"'), 1_000_000),
}


def start(host, bind: bool, text: str) -> str:
    """Puts the daemon file in place; gives the path that holds its bytes."""
    docker_host(host)
    if not bind:
        host.write(DAEMON, text)
        return DAEMON
    host.write(REAL, text)
    host.write(DAEMON, "")
    host.hook("setup.sh", f"mount --bind {REAL} {DAEMON}\n")
    return REAL


@pytest.mark.parametrize("bind", [False, True], ids=["plain", "bind-mounted"])
@pytest.mark.parametrize("case", DAEMON_FILES)
@pytest.mark.parametrize("command", ["remove:mirror", "config:mirror", "config"])
def test_a_daemon_file_too_large_for_the_memory_allowed_ends_with_one_line(host, command, case,
                                                                           bind):
    make, limit = DAEMON_FILES[case]
    text = make()
    holder = start(host, bind, text)
    result = host.run([*limited(limit), str(ZORVO), command], input="\n\n\n", timeout=300)
    screen = result.stdout.decode()
    assert result.returncode == 1, screen[-2000:]
    assert b"terminate called" not in result.stderr and result.stderr == b"", result.stderr
    # The path, perhaps the list, the removal's notice or the question whose answer came
    # through the pipe unechoed, then the one error line.
    lines = screen.removeprefix(path_line()).splitlines(keepends=True)
    assert screen.startswith(path_line()), screen[:2000]
    assert lines[-1].removeprefix(FIRST_QUESTION) == OUT_OF_MEMORY, screen[-2000:]
    assert screen.count(OUT_OF_MEMORY) == 1
    for line in lines[:-1]:
        assert line.startswith("[") or line == REMOVING, line[:200]
    assert host.read(holder) == text.encode()
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


# ---- config:account ------------------------------------------------------------------------

ACCOUNT = "13800138000"
PASSWORD = "pw secret!1"


def large_client_file(entries: int) -> str:
    return '{"auths": {}, "x": [' + ",".join(["[]"] * entries) + "]}"


# (entries, limit in KiB): out early in the read and near its end, where the value is almost
# whole. The read is the run's peak: the entries are added to the map read and the file is
# written in pieces.
CLIENT_FILES = {
    "37 MB under 300000": (12_300_000, 300_000),
    "62 MB under 450000": (20_600_000, 450_000),
    "27 MB under 700000": (9_000_000, 700_000),
}


@pytest.mark.parametrize("case", CLIENT_FILES)
def test_a_client_file_too_large_for_the_memory_allowed_ends_with_one_line(host, pki, case):
    entries, limit = CLIENT_FILES[case]
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(host)
    host.fake("snap", "exit 0")
    text = large_client_file(entries)
    host.write(CLIENT_FILE, text, mode=0o600)
    dialogue = Dialogue(host, wrapper=limited(limit))
    dialogue.answer(ACCOUNT_QUESTION, "y")
    dialogue.type_entry(ACCOUNT_PROMPT, ACCOUNT)
    dialogue.type_entry(PASSWORD_PROMPT, PASSWORD)
    # Whatever is asked after the read is answered with Enter, until the run ends.
    while dialogue.child.expect([rb"\[y/n\] ", pexpect.EOF], timeout=120) == 0:
        dialogue.child.send(b"\r")
    screen, status = dialogue.finish(timeout=120)
    assert status == 1, screen[-2000:]
    assert screen.endswith(OUT_OF_MEMORY), screen[-2000:]
    assert screen.count(OUT_OF_MEMORY) == 1
    assert "terminate called" not in screen
    assert host.read(CLIENT_FILE) == text.encode()
    assert host.listdir("/root/.docker") == ["config.json"]
