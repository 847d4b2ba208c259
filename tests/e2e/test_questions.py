"""The yes/no question and the masked account and password prompts, met through the first
question, the account prompt and the password prompt of `config:account`."""

import os
import signal
import termios
import time

import pytest

import shells
import terminal
from throwaway_host import TEST_DIR, ZORVO, descendant_pid

QUESTION = "您确认已经在Quelm镜像注册账号? 默认:n [y/n] "
REASK = "\n无效输入，请重新输入 (y/n): "
SIGNUP = "请先注册账号，网址：https://quelm.example/\n"
ACCOUNT = "请输入您的账号: "
PASSWORD = "请输入您的密码: "
NOTE = "（为保护您的隐私已脱敏）"
EMPTY = "账号或密码不能为空"
CANCELLED = "操作已取消"
NOT_A_TERMINAL = "inappropriate ioctl for device"
ERASE = "\b \b"

RESET = "\x1b[0m"
WARN_TAG = "\x1b[0;1;33m"
WARNING = "\x1b[1;33m"
ERROR = "\x1b[97;41m"


# ---- input from a pipe or a file: nothing waits ---------------------------------------

@pytest.mark.parametrize(
    "answers, shown",
    [
        ("", QUESTION + SIGNUP),
        ("\n", QUESTION + SIGNUP),
        ("n\n", QUESTION + SIGNUP),
        ("  N \t\r\n", QUESTION + SIGNUP),
        # Every invalid answer asks again; the empty one takes the default.
        ("yes\nno\n1\n\n", QUESTION + REASK * 3 + SIGNUP),
        ("ｙ\n", QUESTION + REASK + SIGNUP),
        # The y is consumed with the x; the re-ask reads the line end it left.
        ("x y\ny\n", QUESTION + REASK + SIGNUP),
        # The input ends after an invalid answer: the default.
        ("nope", QUESTION + REASK + SIGNUP),
        # Yes, then the account prompt cannot make a pipe raw: status 1.
        ("y\n", QUESTION + ACCOUNT + NOT_A_TERMINAL + "\n"),
        (" Y \r\n", QUESTION + ACCOUNT + NOT_A_TERMINAL + "\n"),
        ("y n\n", QUESTION + ACCOUNT + NOT_A_TERMINAL + "\n"),
        ("yes\nY\n", QUESTION + REASK + ACCOUNT + NOT_A_TERMINAL + "\n"),
    ],
)
def test_answers_from_a_pipe(host, answers, shown):
    result = host.zorvo("config:account", input=answers)
    assert result.stdout.decode() == shown
    assert result.returncode == 1
    assert result.stderr == b""


def test_colours_of_the_question_and_the_not_a_terminal_line(host):
    result = host.zorvo("config:account", input="yes\ny\n", env=host.env(TERM="xterm"))
    assert result.stdout.decode() == (
        WARN_TAG + QUESTION + RESET
        + "\n" + WARN_TAG + REASK.lstrip("\n") + RESET
        + ACCOUNT + WARNING + NOT_A_TERMINAL + RESET + "\n"
    )
    assert result.returncode == 1


@pytest.mark.parametrize(
    "redirect, shown",
    [
        # A file: the question takes the answer, the account prompt cannot go raw.
        (f"< {TEST_DIR}/answers", QUESTION + ACCOUNT + NOT_A_TERMINAL + "\n"),
        ("< /dev/null", QUESTION + SIGNUP),
        # No standard input at all: the read fails and the default applies.
        ("0<&-", QUESTION + SIGNUP),
    ],
)
def test_answers_from_a_file_or_no_input(host, redirect, shown):
    host.write(f"{TEST_DIR}/answers", "y\nsecret-account\n")
    result = host.run(["/bin/bash", "-c", f"{ZORVO} config:account {redirect}"])
    assert (result.stdout.decode(), result.returncode) == (shown, 1)


# ---- typed at a terminal ---------------------------------------------------------------

def reach_account_prompt(session):
    session.expect(QUESTION)
    session.child.send("y\r")
    session.wait_until_raw(ACCOUNT)


def reach_password_prompt(session, account="13800000000"):
    reach_account_prompt(session)
    session.child.send(account + "\r")
    session.wait_until_raw(PASSWORD)


def on_screen(text):
    """Text as a terminal with output processing on shows it: each "\n" becomes "\r\n"."""
    return text.replace("\n", "\r\n")


@pytest.mark.parametrize(
    "typed, seen",
    [
        # The terminal echoes each answer and its Enter.
        (["\r"], on_screen("\n" + SIGNUP)),
        (["  N  \r"], on_screen("  N  \n" + SIGNUP)),
        (["yes\r", "\r"], on_screen("yes\n" + REASK + "\n" + SIGNUP)),
        (["no\r", "n\r"], on_screen("no\n" + REASK + "n\n" + SIGNUP)),
    ],
)
def test_refusing_at_the_first_question(host, typed, seen):
    session = terminal.start(host, "config:account")
    session.expect(QUESTION)
    for line in typed:
        session.child.send(line)
    session.expect(seen)
    assert session.finish() == 1
    assert ACCOUNT.encode() not in session.transcript()


@pytest.mark.parametrize("answer", ["y\r", " Y \r", "yy\ry\r"])
def test_yes_leads_to_the_account_prompt(host, answer):
    session = terminal.start(host, "config:account")
    session.expect(QUESTION)
    session.child.send(answer)
    session.wait_until_raw(ACCOUNT)
    session.child.send("\r")
    session.wait_until_raw(PASSWORD)
    session.child.send("\r")
    session.expect(EMPTY)
    assert session.finish() == 1


def test_what_the_answer_leaves_unread_reaches_the_account_prompt(host):
    # "y n": the n is consumed with the answer, its line end is the account prompt's Enter.
    session = terminal.start(host, "config:account")
    session.expect(QUESTION)
    session.child.send("y n\r")
    session.expect("y n\r\n" + ACCOUNT + NOTE + "\r\n" + PASSWORD)
    session.wait_until_raw(None)
    session.child.send("\r")
    session.expect("\n\r\n" + EMPTY)
    assert session.finish() == 1


def test_account_is_shown_masked_and_password_as_stars(host):
    session = terminal.start(host, "config:account")
    reach_account_prompt(session)
    session.child.send("13812345678\r")
    session.expect("13812345678" + ERASE * 11 + "138****5678" + NOTE + "\r\n" + PASSWORD)
    session.wait_until_raw(None)
    session.child.send("s3cr3t-Pw\r")
    # "\n" in raw mode, then the empty line with output processing back on.
    session.expect("*" * 9 + "\n\r\n")
    session.finish()  # what verification does next is not this test's business
    assert b"s3cr3t-Pw" not in session.transcript()


def test_enter_alone_at_both_prompts(host):
    session = terminal.start(host, "config:account")
    reach_account_prompt(session)
    session.child.send("\x7f\r")  # a Backspace on the empty entry writes nothing
    session.expect(NOTE + "\r\n" + PASSWORD)
    session.wait_until_raw(None)
    session.child.send("\b\r")
    session.expect("\n\r\n" + EMPTY + "\r\n")
    assert session.finish() == 1


def test_editing_keys(host):
    session = terminal.start(host, "config:account")
    reach_account_prompt(session)
    # a, b, Backspace, c, then a Chinese character removed whole by one Delete.
    session.child.send("ab\x7fc测\x7f\r")
    session.expect("ab" + ERASE + "c测" + ERASE + ERASE * 2 + "**" + NOTE + "\r\n")
    session.wait_until_raw(PASSWORD)
    # A cursor key is three characters; Ctrl-D and Ctrl-Z are characters too.
    session.child.send("ab\x7fc\x1b[A\x04\x1a\r")
    session.expect("**" + ERASE + "*" + "*****" + "\n\r\n")
    session.finish()


def test_paste_with_enter_in_the_middle(host):
    # What came in the same read as the Enter goes with the entry's buffer.
    session = terminal.start(host, "config:account")
    reach_account_prompt(session)
    session.child.send("abc\rdef")
    session.expect("abc" + ERASE * 3 + "***" + NOTE + "\r\n")
    session.wait_until_raw(PASSWORD)
    session.child.send("\r")
    session.expect("\n\r\n" + EMPTY)
    assert session.finish() == 1


# How each masked prompt is reached, what it shows of the "abc" typed there, and how the
# transcript shows that once the prompt ends.
CTRL_C_AT = {
    "account": (reach_account_prompt, "abc", ACCOUNT + "abc"),
    "password": (reach_password_prompt, "***", "***"),
}


@pytest.mark.parametrize(
    "prompt, term, shown",
    [
        ("password", None, "\r\n" + CANCELLED + "^C\r\n"),
        ("password", "xterm-256color", ERROR + "\r\n" + CANCELLED + "^C\r\n" + RESET),
        ("account", None, CANCELLED + "\r\n"),
        ("account", "xterm-256color", WARNING + CANCELLED + RESET + "\r\n"),
    ],
)
def test_ctrl_c_at_a_prompt(host, prompt, term, shown):
    reach, echoed, before = CTRL_C_AT[prompt]
    session = terminal.start(host, "config:account", env=host.env(TERM=term))
    reach(session)
    session.child.send("abc")
    session.expect(echoed)
    session.child.send("\x03")
    session.expect(shown)
    assert session.finish() == 0
    assert session.transcript().endswith((before + shown).encode())


# ---- the terminal's settings come back on every way out --------------------------------

def test_a_failing_read_ends_the_entries_and_restores_the_terminal(host):
    # Standard input opened without blocking: with nothing typed each read fails, so each
    # entry ends at once with what it has, the empty text.
    session = terminal.start(host, "config:account", nonblocking_stdin=True)
    session.child.send("y\r")  # typed ahead, before the question reads
    session.expect(ACCOUNT + PASSWORD + "\r\n" + EMPTY + "\r\n")
    assert session.finish() == 1


# Every signal whose default action ends the process, as a kill from outside sends it.
ENDING = [
    signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
    signal.SIGBUS, signal.SIGFPE, signal.SIGSEGV, signal.SIGPIPE, signal.SIGALRM, signal.SIGTERM,
    signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM,
    signal.SIGPROF, signal.SIGSYS, signal.SIGPWR, signal.SIGRTMIN,
]
AT_BOTH_PROMPTS = [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT]


@pytest.mark.parametrize(
    "prompt, sig",
    [("password", s) for s in ENDING] + [("account", s) for s in AT_BOTH_PROMPTS],
    ids=lambda v: v.name if isinstance(v, signal.Signals) else v,
)
def test_a_signal_while_raw_restores_the_terminal_and_still_ends_the_process(host, sig, prompt):
    session = terminal.start(host, "config:account")
    if prompt == "account":
        reach_account_prompt(session)
        session.child.send("13")
        session.expect("13")
    else:
        reach_password_prompt(session)
        session.child.send("pw")
        session.expect("**")
    terminal.kill(session, sig)
    assert session.finish() == 128 + sig
    assert session.ending_signal() == sig


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rpartition(")")[2].split()[0]


def wait_for_state(pid, state, child):
    deadline = time.monotonic() + child.timeout
    while process_state(pid) != state:
        assert time.monotonic() < deadline, process_state(pid)
        time.sleep(0.01)


@pytest.mark.parametrize("resume", ["fg", "bg, then fg"])
@pytest.mark.parametrize("sig", [signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU],
                         ids=lambda s: s.name)
def test_a_stopped_password_entry_goes_on_masked_after_fg(host, sig, resume):
    # What Ctrl-Z sends outside raw mode; inside it the key is an ordinary character.
    shell = shells.Shell(host, "bash")
    child = shell.child
    child.sendline(f"{ZORVO.name} config:account")
    child.expect_exact(QUESTION.encode())
    child.send("y\r")
    child.expect_exact(ACCOUNT.encode())
    terminal.wait_until(terminal.is_raw, child)
    child.send("13800000000\r")
    child.expect_exact(PASSWORD.encode())
    terminal.wait_until(terminal.is_raw, child)
    child.send("Qx")
    child.expect_exact("**")
    pid = descendant_pid(child.pid, ZORVO.name)
    os.kill(pid, sig)
    child.expect_exact("Stopped")
    child.expect_exact(shells.PROMPT)
    terminal.wait_until(lambda s: not terminal.is_raw(s), child)
    if resume == "bg, then fg":
        # Continued in the background, it leaves the shell's terminal alone and stops at its
        # next read.
        child.sendline("bg")
        child.expect_exact(shells.PROMPT)
        wait_for_state(pid, "T", child)
        assert not terminal.is_raw(termios.tcgetattr(child.child_fd))
        # What the shell runs meanwhile meets the shell's settings, not the prompt's.
        settings = shell.run("stty -a").split()
        assert "isig" in settings and "opost" in settings and "icanon" in settings
    child.sendline("fg")
    child.expect_exact(f"{ZORVO.name} config:account\r\n")
    terminal.wait_until(terminal.is_raw, child)
    child.send("Zy")
    child.expect_exact("**")
    child.send("\r")
    child.expect_exact("\n\r\n")
    child.expect_exact(shells.PROMPT)
    shell.close()
    transcript = (host.dir / "transcript.log").read_bytes()
    assert b"Qx" not in transcript and b"Zy" not in transcript


# ---- no secret in a core ----------------------------------------------------------------

def core_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        line = next(line for line in f if line.startswith("Max core file size"))
    return line.split()[4:6]


def test_from_the_account_prompt_on_the_process_makes_no_core(host):
    # As a user of its own and with cores allowed: a process that may dump has its /proc
    # files owned by its user, one that may not by root.
    session = terminal.start(host, "config:account", env=host.env(HOME="/tmp"), wrapper=(
        "/usr/bin/prlimit", "--core=1000000:1000000",
        "/usr/bin/setpriv", "--reuid=1000", "--regid=1000", "--clear-groups",
    ))
    session.expect(QUESTION)
    pid = session.program_pid()
    # Only the hard limit: a sanitizer's run-time lowers the soft one itself.
    assert (os.stat(f"/proc/{pid}/status").st_uid, core_limit(pid)[1]) == (1000, "1000000")
    session.child.send("y\r")
    session.wait_until_raw(ACCOUNT)
    assert (os.stat(f"/proc/{pid}/status").st_uid, core_limit(pid)) == (0, ["0", "0"])
    session.child.send("\x03")
    assert session.finish() == 0
