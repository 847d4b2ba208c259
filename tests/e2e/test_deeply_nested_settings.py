"""A daemon file nested 100 000 levels deep is refused with a parse error, never a crash, and is
left as it was."""

import pytest

DAEMON_FILE = "/etc/docker/daemon.json"
DEPTH = 100_000
ERROR_LINE = "读取配置文件失败: 解析配置文件失败: nesting exceeds the limit of 1000 levels\n"


@pytest.mark.parametrize(
    "content",
    [
        '{"a":' + "[" * DEPTH + "]" * DEPTH + "}",
        '{"a":' * DEPTH + "1" + "}" * DEPTH,
        # Never closed: the depth is refused before the missing end is reached.
        '{"a":' + '[{"a":' * (DEPTH // 2),
    ],
    ids=["lists", "objects", "unclosed"],
)
def test_config_mirror_refuses_a_deeply_nested_daemon_file(host, content):
    host.write(DAEMON_FILE, content)
    # Standard input at its end: the forced overwrite takes its default, no. Unread and not
    # replaced, the file is not as asked: status 1, and no crash.
    result = host.zorvo("config:mirror", input="")
    assert result.returncode == 1, result.stderr.decode(errors="replace")[-2000:]
    stdout = result.stdout.decode()
    assert ERROR_LINE in stdout
    assert "是否继续强行配置，且覆盖原配置文件？" in stdout
    assert host.text(DAEMON_FILE) == content
