"""The one runner of the programs the modules start: a program that never ends is ended at
the time limit, with whatever it started, and the result says so; the dialogue's runner too."""

from __future__ import annotations

import os
import time

import pytest

from ansible.module_utils import zorvo_helper_dialogue as dialogue
from ansible.module_utils import zorvo_helper_processes as processes

# Never ends, and leaves a child of its own behind that would hold the pipes open.
ENDLESS = ["/bin/sh", "-c", "sleep 1000 & echo started; while :; do sleep 1; done"]


def gone(pid_file):
    pid = int(open(pid_file).read())
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


@pytest.mark.parametrize("runner", [
    lambda args: processes.run_program(args, timeout=1),
    processes.Runner(1),
], ids=["run_program", "a module's Runner"])
def test_a_program_that_never_ends_is_ended_at_the_limit(tmp_path, runner):
    pid_file = tmp_path / "child"
    args = ["/bin/sh", "-c", f"sleep 1000 & echo $! > {pid_file}; while :; do sleep 1; done"]
    started = time.monotonic()
    finished = runner(args)
    assert time.monotonic() - started < 10
    assert finished.rc is None and finished.timed_out
    assert finished.err == "/bin/sh did not end within 1 seconds"
    rc, out, err = finished
    assert (rc, out) == (None, "")
    # What it started went with it.
    for _ in range(100):
        if gone(pid_file):
            break
        time.sleep(0.05)
    assert gone(pid_file)


def test_a_program_that_ends_gives_its_status_and_output():
    rc, out, err = processes.run_program(
        ["/bin/sh", "-c", "printf 'out\\377'; echo err >&2; exit 3"])
    assert (rc, out, err) == (3, "out\udcff", "err\n")


def test_a_program_that_cannot_start_is_127():
    finished = processes.run_program(["/nonexistent/program"])
    assert finished.rc == 127 and not finished.timed_out


def test_the_environment_has_no_colours(monkeypatch):
    monkeypatch.setenv("FORCE_COLOR", "1")
    rc, out, _ = processes.run_program(["/bin/sh", "-c", 'echo "$NO_COLOR-${FORCE_COLOR-}"'])
    assert out == "1-\n"


@pytest.mark.parametrize("terminal", [False, True], ids=["on pipes", "on a terminal"])
def test_a_dialogue_that_never_ends_is_ended_at_the_limit(terminal):
    started = time.monotonic()
    outcome = dialogue.converse(ENDLESS, lambda question, output: None, 2, terminal=terminal)
    assert time.monotonic() - started < 10
    assert outcome.rc is None and outcome.timed_out
    assert isinstance(outcome, processes.Finished)
    assert "started" in outcome.out
