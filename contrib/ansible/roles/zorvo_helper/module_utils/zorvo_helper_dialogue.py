# -*- coding: utf-8 -*-
"""Holds a dialogue with zorvo-helper: runs it on pipes or on a pseudo-terminal of its own
(Python's pty and os, nothing else on the host), answers each question as it is asked, and
stops at once at a question nobody has an answer for.

Every question of the program ends its text without a line end and then waits; everything else
it prints ends with one. So output that has stood still for a moment, without a line end, while
the program is still running, is a question: a known one is answered, any other one ends the
run, the question in hand, instead of waiting out the time limit.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import errno
import os
import select
import subprocess
import termios
import time

from ansible.module_utils.zorvo_helper_processes import Finished, end_program, start_program

# How long output without a line end must stand still before it counts as a question.
QUIET_SECONDS = 1.0
# How long a masked prompt may take to put the terminal into raw mode.
RAW_MODE_SECONDS = 10.0


class Answer:
    """What to type at a question; raw: at one of the masked prompts, which read keystrokes
    from a raw terminal (Enter is a carriage return there)."""

    def __init__(self, text, raw=False):
        self.text = text
        self.raw = raw


class Outcome(Finished):
    """The runner's Finished of a dialogue: rc None when it was ended, at the time limit or at
    an unexpected question; out the whole transcript (error output included)."""

    timed_out = False

    def __init__(self):
        Finished.__init__(self, None, "", "")
        self.output = b""  # what the program wrote, with each answer after its question
        self.unexpected = None  # the question no answer was found for

    @property
    def out(self):
        return self.output.decode("utf-8", "surrogateescape")

    @out.setter
    def out(self, value):
        pass  # the transcript is output's


def dialogue_argument_spec(**more):
    """The arguments of a module that holds a dialogue with the program: the program, and the
    seconds the whole run may take."""
    options = dict(
        program=dict(type="path", default="/usr/local/bin/zorvo-helper"),
        timeout=dict(type="int", default=600),
    )
    options.update(more)
    return options


def fail_unless_ended_well(module, outcome, name, timeout, result, shown=lambda text: text):
    """Fails the module unless the program ended by itself with status 0: a question it had no
    answer for (its last line, through shown), no end within the timeout, another status."""
    if outcome.unexpected is not None:
        result["question"] = shown(outcome.unexpected).strip(u"\n").split(u"\n")[-1]
        module.fail_json(msg="%s asked a question this module has no answer for: %s"
                         % (name, result["question"]), **result)
    if outcome.rc is None:
        module.fail_json(msg="%s did not end within %d s" % (name, timeout), **result)
    if outcome.rc != 0:
        module.fail_json(msg="%s ended with status %d" % (name, outcome.rc), **result)


def _terminal_is_raw(fd):
    try:
        return not termios.tcgetattr(fd)[3] & termios.ICANON
    except termios.error:
        return False


def _wait_for_raw_mode(fd):
    deadline = time.monotonic() + RAW_MODE_SECONDS
    while time.monotonic() < deadline:
        if _terminal_is_raw(fd):
            return True
        time.sleep(0.01)
    return False


def converse(argv, answer_for, timeout, terminal=False):
    """Runs argv and answers it. answer_for(question, output) gives an Answer, or None for a
    question it does not know; question is the text since the last answer, up to where the
    program stopped, and output everything so far. On a terminal the masked answers wait for
    raw mode, so that nothing typed is ever echoed by the terminal itself."""
    outcome = Outcome()
    if terminal:
        master, slave = os.openpty()
        child = start_program(argv, stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        reader, writer = master, master
    else:
        child = start_program(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        reader, writer = child.stdout.fileno(), child.stdin.fileno()
    answered_up_to = 0
    last_output = time.monotonic()
    deadline = last_output + timeout
    try:
        while True:
            now = time.monotonic()
            if now >= deadline:
                outcome.timed_out = True
                break
            unanswered = outcome.output[answered_up_to:]
            waiting = unanswered and not unanswered.endswith(b"\n")
            wait = min(deadline - now, QUIET_SECONDS if waiting else 1.0)
            ready, _, _ = select.select([reader], [], [], wait)
            if ready:
                try:
                    chunk = os.read(reader, 65536)
                except OSError as error:
                    if error.errno != errno.EIO:  # the terminal's end after the program ended
                        raise
                    chunk = b""
                if not chunk:
                    outcome.rc = child.wait()
                    return outcome
                outcome.output += chunk
                last_output = time.monotonic()
                unanswered = outcome.output[answered_up_to:]
                if unanswered.endswith(b"\n"):
                    continue
                answer = answer_for(unanswered.decode("utf-8", "replace"),
                                    outcome.output.decode("utf-8", "replace"))
                if answer is None:
                    continue  # it may be half a question; the quiet time decides
            elif child.poll() is not None:
                # It has ended, and nothing is left to read; a program it started may still
                # hold the other end open.
                outcome.rc = child.returncode
                return outcome
            elif waiting and time.monotonic() - last_output >= QUIET_SECONDS:
                answer = answer_for(unanswered.decode("utf-8", "replace"),
                                    outcome.output.decode("utf-8", "replace"))
                if answer is None:
                    outcome.unexpected = unanswered.decode("utf-8", "replace")
                    break
            else:
                continue
            if answer.raw and terminal and not _wait_for_raw_mode(master):
                outcome.unexpected = unanswered.decode("utf-8", "replace")
                break
            typed = answer.text.encode("utf-8") + (b"\r" if answer.raw else b"\n")
            # A terminal echoes a yes/no answer itself; the echo of a masked answer is the
            # program's own (stars, or the masked account), never the typed text. On pipes the
            # answer is put after its question here, as a terminal would show it.
            if not terminal:
                outcome.output += typed
            answered_up_to = len(outcome.output)
            try:
                os.write(writer, typed)
            except OSError:
                pass  # it ended; its status tells
        end_program(child)
        return outcome
    finally:
        if terminal:
            os.close(master)
        else:
            for stream in (child.stdin, child.stdout):
                try:
                    stream.close()
                except OSError:
                    pass
