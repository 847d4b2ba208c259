"""The harness starts every test child with the default signal dispositions, whatever the test
run itself inherited: `nohup ./test.sh e2e` ignores SIGHUP, a run started with "&" by a shell
without job control ignores SIGINT and SIGQUIT, and the tests that send those signals must
still see the program end."""

from __future__ import annotations

import signal

import pexpect
import pytest

from ssh_fleet import Fleet

# What nohup, "&" and Python change, and a few more for good measure.
INHERITED = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGTERM,
             signal.SIGUSR1, signal.SIGXFSZ]

SHOW = ["/bin/grep", "^SigIgn:", "/proc/self/status"]


@pytest.fixture
def ignoring():
    """This test process ignores the inherited signals, as a run under nohup and "&" does."""
    previous = {s: signal.signal(s, signal.SIG_IGN) for s in INHERITED}
    yield
    for s, handler in previous.items():
        signal.signal(s, handler)


def ignored_mask(status_line: str) -> int:
    assert status_line.startswith("SigIgn:"), status_line
    return int(status_line.split()[1], 16)


def test_a_host_run_starts_with_no_signal_ignored(host, ignoring):
    ran = host.run(SHOW)
    assert ran.returncode == 0, ran.stderr
    assert ignored_mask(ran.stdout.decode().strip()) == 0


def test_a_program_on_a_terminal_starts_with_no_signal_ignored(host, ignoring):
    child = host.spawn(SHOW)
    child.expect(r"SigIgn:\s*[0-9a-f]+")
    line = child.after.decode()
    child.expect(pexpect.EOF)
    assert ignored_mask(line) == 0


def test_a_program_in_the_fleet_network_starts_with_no_signal_ignored(tmp_path, ignoring):
    with Fleet(tmp_path / "fleet") as fleet:
        ran = fleet.run(SHOW, env={"PATH": "/usr/bin:/bin"})
    assert ran.returncode == 0, ran.stderr
    assert ignored_mask(ran.stdout.decode().strip()) == 0


def test_a_program_sent_sighup_ends_though_the_run_ignores_it(host, ignoring):
    # What a test of a signal does: start the program, send the signal, expect its end.
    ran = host.run(["/bin/sh", "-c", 'kill -HUP $$; echo "still running"'])
    assert ran.returncode == 128 + signal.SIGHUP, ran
    assert b"still running" not in ran.stdout
