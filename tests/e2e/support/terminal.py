"""Running the program in a real pseudo-terminal with its terminal settings recorded.

The command runs from a non-interactive bash script that saves `stty -a` before and after it
and the command's exit status, all inside the host; a small waiter between the two keeps the
command's wait status, which tells an exit from the end by a signal. An interactive shell would not do: when a
job dies of a signal it puts its own terminal settings back, which would hide a program that
left the terminal raw.
"""

from __future__ import annotations

import os
import termios
import time
from dataclasses import dataclass

import pexpect

from throwaway_host import TEST_DIR, ZORVO, Host, descendant_pid

BEFORE = TEST_DIR + "/stty-before"
AFTER = TEST_DIR + "/stty-after"
STATUS = TEST_DIR + "/status"
WAIT_STATUS = TEST_DIR + "/wait-status"

# Runs the command with the default dispositions that Python itself changes, and that a shell
# without job control changes for a run started with "&" (SIGINT and SIGQUIT ignored, which the
# program rightly keeps) and nohup changes (SIGHUP ignored), keeps its wait status and ends as a
# shell reports it: the exit status, or 128 and the signal's number.
_WAITER = (
    "import os, signal, sys\n"
    "pid = os.fork()\n"
    "if pid == 0:\n"
    "    for s in (signal.SIGPIPE, signal.SIGXFSZ, signal.SIGINT, signal.SIGQUIT,\n"
    "              signal.SIGHUP):\n"
    "        signal.signal(s, signal.SIG_DFL)\n"
    "    os.execv(sys.argv[1], sys.argv[1:])\n"
    "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
    "_, status = os.waitpid(pid, 0)\n"
    f'open("{WAIT_STATUS}", "w").write(str(status))\n'
    "sys.exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))\n"
)

# No cores from the signals the tests send; the hard limit stays, for a test to raise the soft.
_SCRIPT = f"""
ulimit -S -c 0
stty -a > {BEFORE}
/usr/bin/python3 -c '{_WAITER}' "$@"
echo $? > {STATUS}
stty -a > {AFTER}
"""

# Opens the terminal afresh without blocking and makes that standard input, so that reads fail
# (EAGAIN) when nothing is typed; the shell's own descriptor keeps its flags.
_NONBLOCKING_STDIN = (
    "import os, select, sys\n"
    "fd = os.open(os.ttyname(0), os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)\n"
    "os.dup2(fd, 0)\n"
    # Until the line the test types ahead is there: a read without blocking finds only what
    # has arrived, and a loaded machine could start the program before it.
    "select.select([0], [], [])\n"
    "os.execv(sys.argv[1], sys.argv[1:])\n"
)

IFLAG, OFLAG, CFLAG, LFLAG, ISPEED, OSPEED, CC = range(7)


def raw(settings: list) -> list:
    """The settings with the changes a masked prompt makes, flag by flag."""
    s = [*settings[:CC], list(settings[CC])]
    s[IFLAG] &= ~(
        termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
        | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON
    )
    s[OFLAG] &= ~termios.OPOST
    s[LFLAG] &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    s[CFLAG] &= ~(termios.CSIZE | termios.PARENB)
    s[CFLAG] |= termios.CS8
    s[CC][termios.VMIN] = 1
    s[CC][termios.VTIME] = 0
    return s


@dataclass
class Session:
    host: Host
    child: pexpect.spawn
    initial: list  # the terminal's settings before the program started

    def settings(self) -> list:
        # On Linux both sides of a pseudo-terminal share one settings record.
        return termios.tcgetattr(self.child.child_fd)

    def wait_until_raw(self, prompt: str | None) -> None:
        """Waits for the prompt (None: it was seen already), then for the terminal to hold
        exactly the raw settings, so that what is typed next reaches the entry and not the
        terminal's own line editing."""
        if prompt is not None:
            self.child.expect_exact(prompt.encode())
        expected = raw(self.initial)
        deadline = time.monotonic() + self.child.timeout
        while self.settings() != expected:
            assert time.monotonic() < deadline, f"not raw: {self.settings()} != {expected}"
            time.sleep(0.01)

    def expect(self, text: str | bytes) -> None:
        self.child.expect_exact(text.encode() if isinstance(text, str) else text)

    def program_pid(self) -> int:
        pid = descendant_pid(self.child.pid, ZORVO.name)
        assert pid is not None
        return pid

    def finish(self) -> int:
        """Waits for the script to end, checks that `stty -a` shows the same settings after the
        command as before it, and returns the command's status."""
        self.child.expect(pexpect.EOF)
        self.child.close()
        before, after = self.host.text(BEFORE), self.host.text(AFTER)
        assert before and after == before
        return int(self.host.text(STATUS))

    def ending_signal(self) -> int | None:
        """After finish: the signal that ended the command, None when it exited."""
        status = int(self.host.text(WAIT_STATUS))
        return os.WTERMSIG(status) if os.WIFSIGNALED(status) else None

    def transcript(self) -> bytes:
        return (self.host.dir / "transcript.log").read_bytes()


def start(host: Host, *args: str, env: dict[str, str] | None = None,
          nonblocking_stdin: bool = False, wrapper: tuple[str, ...] = ()) -> Session:
    """wrapper: a command that runs the program in a changed world of its own (other limits,
    another user) and executes it in its place."""
    command = [*wrapper, str(ZORVO), *args]
    if nonblocking_stdin:
        command = ["/usr/bin/python3", "-c", _NONBLOCKING_STDIN, *command]
    child = host.spawn(["/bin/bash", "--norc", "--noprofile", "-c", _SCRIPT, "bash", *command],
                       env=env)
    session = Session(host, child, termios.tcgetattr(child.child_fd))
    # The terminal must be a real one with line editing and echo for the checks to mean much.
    assert session.initial[LFLAG] & termios.ICANON and session.initial[OFLAG] & termios.OPOST
    return session


def kill(session: Session, signal: int) -> None:
    os.kill(session.program_pid(), signal)


def is_raw(settings: list) -> bool:
    """Whether the settings are a masked prompt's, whatever they were before it: no signals
    from the keyboard, no line editing, no output processing."""
    return not (settings[LFLAG] & (termios.ISIG | termios.ICANON | termios.ECHO)
                or settings[OFLAG] & termios.OPOST)


def wait_until(check, child: pexpect.spawn) -> None:
    """Waits until check() holds for the terminal's settings."""
    deadline = time.monotonic() + child.timeout
    while not check(termios.tcgetattr(child.child_fd)):
        assert time.monotonic() < deadline, f"not so: {termios.tcgetattr(child.child_fd)}"
        time.sleep(0.01)
