"""`check` proves that the tool can start programs and read their output."""

import re


def test_check_runs_echo_and_shows_its_output(host):
    result = host.zorvo("check")
    assert result.returncode == 0
    assert result.stdout == "输出: Hello from shell!\n\n".encode()
    assert result.stderr == b""


def test_check_output_is_plain_with_colour_on(host):
    # The captured output and the log line are written plainly, whatever the terminal.
    colour = host.env(TERM="xterm-256color", FORCE_COLOR="1")
    result = host.zorvo("check", env=colour)
    assert (result.returncode, result.stdout) == (0, "输出: Hello from shell!\n\n".encode())
    host.fake("echo", "exit 3")
    result = host.zorvo("check", env=colour)
    assert result.returncode == 1
    assert b"\x1b" not in result.stderr and result.stderr.endswith(b" exit status 3\n")


def test_check_ignores_extra_words(host):
    result = host.zorvo("check", "extra", "words")
    assert (result.returncode, result.stdout) == (0, "输出: Hello from shell!\n\n".encode())


def test_check_without_echo_logs_a_dated_line_and_fails(host):
    # Only the fake directory is on PATH, and it holds no echo.
    host.mkdir("/opt/zorvo-test/bin")
    result = host.zorvo("check", env=host.env(PATH="/opt/zorvo-test/bin"))
    assert result.returncode == 1
    assert result.stdout == b""
    assert re.fullmatch(
        rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
        rb'exec: "echo": executable file not found in \$PATH\n',
        result.stderr,
    ), result.stderr


def test_check_reports_an_echo_that_fails(host):
    host.fake("echo", "exit 3")
    result = host.zorvo("check")
    assert result.returncode == 1
    assert result.stderr.endswith(b" exit status 3\n")
    assert ["echo", "Hello from shell!"] in host.calls()
