"""Text from files and other programs reaches the terminal as text: control characters, and so
every escape sequence, are shown as visible escapes, never obeyed. And a daemon file is JSON to
its last byte: anything but white space after the value is a syntax error, not dropped."""

import json

import pytest

from mirror_fixtures import (
    DAEMON, DONE, FORCE_QUESTION, MIRROR, NOT_FOUND, RELOAD_DECLINED, RELOAD_QUESTION, docker_host,
    path_line, process_line,
)
from throwaway_host import changed_paths, snapshot

A = "https://a.example"

# A window title, a cursor moved up over the path line and the line rewritten, the C1 form
# of the control sequence introducer; then ordinary text that stays as it is.
HOSTILE = ["\x1b]0;owned\x07" + A, "\x1b[1A\x1b[2K\r配置文件路径： /etc/shadow", "\u009b31m",
           "中文\tok"]
HOSTILE_SHOWN = (
    "\\x1b]0;owned\\x07" + A + " \\x1b[1A\\x1b[2K\\r配置文件路径： /etc/shadow \\u009b31m 中文\tok"
)


def file_with(mirrors: list) -> str:
    # JSON strings carry control characters only as escapes.
    return json.dumps({"registry-mirrors": mirrors}, indent=2)


@pytest.mark.parametrize(
    "command, after",
    [("config:mirror", DONE + RELOAD_QUESTION + RELOAD_DECLINED),
     ("remove:mirror", NOT_FOUND + RELOAD_QUESTION + RELOAD_DECLINED)],
    ids=["config", "remove"],
)
def test_a_mirror_list_is_shown_with_its_control_characters_escaped(host, command, after):
    docker_host(host)
    host.write(DAEMON, file_with(HOSTILE))
    result = host.zorvo(command, input="\n")
    assert result.stdout == (path_line() + f"[{HOSTILE_SHOWN}]\n" + after).encode()
    if command == "config:mirror":
        assert json.loads(host.text(DAEMON)) == {"registry-mirrors": [MIRROR, *HOSTILE]}


# A mirror that reads as another when the terminal reorders or hides characters: a
# right-to-left override, the isolates, zero-width characters, a byte order mark, the Arabic
# letter mark, a soft hyphen and the line and paragraph separators. Chinese text stays.
BIDI = ["https://\u202eelpmaxe.a", "\u2066x\u2067y\u2068z\u2069", "a\u200bb\u200dc\ufeff",
        "\u061c\u00ad\u2028\u2029镜像"]
BIDI_SHOWN = (b"https://\\u202eelpmaxe.a \\u2066x\\u2067y\\u2068z\\u2069 "
              b"a\\u200bb\\u200dc\\ufeff \\u061c\\u00ad\\u2028\\u2029" + "镜像".encode())


@pytest.mark.parametrize("escaped_in_file", [False, True], ids=["as UTF-8", "as JSON escapes"])
def test_invisible_and_reordering_characters_in_a_mirror_entry_are_shown_escaped(
        host, escaped_in_file):
    docker_host(host)
    host.write(DAEMON, json.dumps({"registry-mirrors": BIDI}, ensure_ascii=escaped_in_file))
    result = host.zorvo("remove:mirror", input="\n")
    assert result.stdout == (path_line().encode() + b"[" + BIDI_SHOWN + b"]\n"
                             + (NOT_FOUND + RELOAD_QUESTION + RELOAD_DECLINED).encode())


# Entries that would print lines of their own under the list, one as the program's success
# line; the Hangul fillers, the combining grapheme joiner and two variation selectors, which
# show nothing; Chinese text, which stays.
LINES = ["https://a.example\n配置完成", "b\r\n您已经配置过Quelm镜像",
         "\u115f\u1160\u3164\uffa0\u034f\ufe0f\U000e0100", "中文镜像"]
LINES_SHOWN = ("https://a.example\\n配置完成 b\\r\\n您已经配置过Quelm镜像 "
               "\\u115f\\u1160\\u3164\\uffa0\\u034f\\ufe0f\\U000e0100 中文镜像").encode()


@pytest.mark.parametrize("escaped_in_file", [False, True], ids=["as UTF-8", "as JSON escapes"])
def test_line_ends_and_ignorable_characters_in_a_mirror_entry_stay_on_the_list_line(
        host, escaped_in_file):
    docker_host(host)
    host.write(DAEMON, json.dumps({"registry-mirrors": LINES}, ensure_ascii=escaped_in_file))
    result = host.zorvo("remove:mirror", input="\n")
    assert result.stdout == (path_line().encode() + b"[" + LINES_SHOWN + b"]\n"
                             + (NOT_FOUND + RELOAD_QUESTION + RELOAD_DECLINED).encode())


def test_the_process_list_is_shown_with_its_control_characters_escaped(host):
    path = "/srv/\x1b]0;t\x07d.json"
    short = "\x1b[2J\x1b[H dockerd is short"
    docker_host(host, daemon_line=short + "\n" + process_line("dockerd --config-file=" + path))
    host.write(path, file_with([A]))
    result = host.zorvo("remove:mirror", input="\n")
    unexpected = "Unexpected format: \\x1b[2J\\x1b[H dockerd is short\n"
    assert result.stdout == (
        unexpected + path_line("/srv/\\x1b]0;t\\x07d.json") + unexpected + f"[{A}]\n"
        + NOT_FOUND + RELOAD_QUESTION + RELOAD_DECLINED
    ).encode()


VALUE = '{\n  "registry-mirrors": [\n    "' + A + '"\n  ]\n}'
PARSE_ERROR = "读取配置文件失败: 解析配置文件失败: "

# (name, bytes after the value, what the error says about them)
TRAILING = [
    ("a NUL", "\x00", "invalid character '\\x00' after top-level value (line 5, column 2)"),
    ("a NUL after a line end", "\n\x00\x00junk",
     "invalid character '\\x00' after top-level value (line 6, column 1)"),
    ("a second value", "\n{}", "invalid character '{' after top-level value (line 6, column 1)"),
    ("an escape sequence", "\x1b[2J",
     "invalid character '\\x1b' after top-level value (line 5, column 2)"),
    ("a C1 control", "\u009b2J",
     "invalid character '\\u009b' after top-level value (line 5, column 2)"),
]


@pytest.mark.parametrize(
    "trailing, error", [case[1:] for case in TRAILING], ids=[case[0] for case in TRAILING]
)
@pytest.mark.parametrize(
    "command, question", [("config:mirror", FORCE_QUESTION), ("remove:mirror", "")],
    ids=["config", "remove"],
)
def test_bytes_after_the_value_are_a_syntax_error_and_nothing_is_written(
    host, trailing, error, command, question
):
    docker_host(host)
    host.write(DAEMON, VALUE + trailing)
    before = snapshot(host)
    # Enter declines the forced overwrite.
    result = host.zorvo(command, input="\n")
    assert result.stdout.decode() == path_line() + PARSE_ERROR + error + "\n" + question
    assert changed_paths(before, snapshot(host)) == set()
