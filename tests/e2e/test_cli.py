"""The command line's surface: help pages, built-in commands, parser errors on both streams,
suggestions and exit statuses, byte for byte."""

import pytest

from throwaway_host import ZORVO

ROOT_DESCRIPTION = (
    "这个工具能帮您快速完成 检查配置、配置账号、配置镜像等操作\n"
    "【检查配置】./zorvo-helper check\n"
    "【配置账号】./zorvo-helper config:account\n"
    "【配置镜像】./zorvo-helper config:mirror\n"
)
ROOT_USAGE = (
    "Usage:\n"
    "  zorvo-helper [flags]\n"
    "  zorvo-helper [command]\n"
    "\n"
    "Available Commands:\n"
    "  check          检查和Quelm镜像的连接，以及其他问题\n"
    "  completion     Generate the autocompletion script for the specified shell\n"
    "  config         配置Quelm镜像、以及认证的快捷方式\n"
    "  config:account 配置Quelm镜像账号\n"
    "  config:mirror  快速配置Quelm镜像为您的镜像仓库首选\n"
    "  help           Help about any command\n"
    "  remove:mirror  移除Quelm镜像配置\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for zorvo-helper\n"
    "\n"
    'Use "zorvo-helper [command] --help" for more information about a command.\n'
)
ROOT_PAGE = ROOT_DESCRIPTION + "\n" + ROOT_USAGE


def command_page(description, name):
    return (
        f"{description}\n\nUsage:\n  zorvo-helper {name} [flags]\n\n"
        f"Flags:\n  -h, --help   help for {name}\n"
    )


CHECK_USAGE = "Usage:\n  zorvo-helper check [flags]\n\nFlags:\n  -h, --help   help for check\n"
COMPLETION_PAGE = (
    "Generate the autocompletion script for zorvo-helper for the specified shell.\n"
    "See each sub-command's help for details on how to use the generated script.\n"
    "\n"
    "Usage:\n"
    "  zorvo-helper completion [command]\n"
    "\n"
    "Available Commands:\n"
    "  bash        Generate the autocompletion script for bash\n"
    "  fish        Generate the autocompletion script for fish\n"
    "  powershell  Generate the autocompletion script for powershell\n"
    "  zsh         Generate the autocompletion script for zsh\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for completion\n"
    "\n"
    'Use "zorvo-helper completion [command] --help" for more information about a command.\n'
)
HELP_PAGE = (
    "Help provides help for any command in the application.\n"
    "Simply type zorvo-helper help [path to command] for full details.\n"
    "\n"
    "Usage:\n"
    "  zorvo-helper help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n"
)


def shell_usage(shell):
    # Only the bash child's usage line goes without " [flags]".
    flags = "" if shell == "bash" else " [flags]"
    return (
        f"Usage:\n  zorvo-helper completion {shell}{flags}\n\n"
        "Flags:\n"
        f"  -h, --help              help for {shell}\n"
        "      --no-descriptions   disable completion descriptions\n"
    )


def run(host, *args, **env):
    result = host.zorvo(*args, env=host.env(**env))
    return result.returncode, result.stdout.decode(), result.stderr.decode()


@pytest.mark.parametrize("args", [[], ["help"], ["-h"], ["--help"], ["-h", "check"]])
def test_root_page(host, args):
    assert run(host, *args) == (0, ROOT_PAGE, "")


def test_help_pages_are_plain_with_colour_on(host):
    assert run(host, "--help", TERM="xterm-256color", FORCE_COLOR="1") == (0, ROOT_PAGE, "")
    assert run(host, "check", "-h", TERM="xterm-256color") == (
        0, command_page("检查和Quelm镜像的连接，以及其他问题", "check"), "")


@pytest.mark.parametrize(
    "args, page",
    [
        # check has no long description: its page shows the short one.
        (["check", "-h"], command_page("检查和Quelm镜像的连接，以及其他问题", "check")),
        (["check", "--help", "extra"], command_page("检查和Quelm镜像的连接，以及其他问题", "check")),
        (["help", "check"], command_page("检查和Quelm镜像的连接，以及其他问题", "check")),
        (["config", "-h"], command_page(
            "将帮您首先配置Quelm镜像的仓库以及配置Quelm镜像的账号和密码，方便您使用", "config")),
        (["config:account", "--help"], command_page(
            "帮助你快速配置所有的Quelm支持的docker代理仓库的镜像地址", "config:account")),
        (["help", "config:mirror"], command_page(
            "快速配置Quelm镜像为您的镜像仓库首选", "config:mirror")),
        (["remove:mirror", "-h"], command_page("将Quelm镜像配置移除", "remove:mirror")),
        (["help", "help"], HELP_PAGE),
        (["help", "-h"], HELP_PAGE),
        (["completion"], COMPLETION_PAGE),
        (["completion", "foo"], COMPLETION_PAGE),
        (["completion", "--help"], COMPLETION_PAGE),
        (["help", "completion"], COMPLETION_PAGE),
        # A help flag wins over the extra word that would be an error.
        (["completion", "bash", "x", "-h"], None),
    ],
)
def test_command_pages(host, args, page):
    code, out, err = run(host, *args)
    assert (code, err) == (0, "")
    if page is not None:
        assert out == page
    else:
        assert out.endswith(shell_usage("bash"))


LOADING = {
    "bash": ["source <(zorvo-helper completion bash)",
             "zorvo-helper completion bash > /etc/bash_completion.d/zorvo-helper"],
    "zsh": ["source <(zorvo-helper completion zsh)",
            'zorvo-helper completion zsh > "${fpath[1]}/_zorvo-helper"', "compinit"],
    "fish": ["zorvo-helper completion fish | source",
             "zorvo-helper completion fish > ~/.config/fish/completions/zorvo-helper.fish"],
    "powershell": ["zorvo-helper completion powershell | Out-String | Invoke-Expression",
                   "$PROFILE"],
}


@pytest.mark.parametrize("shell", ["bash", "fish", "powershell", "zsh"])
def test_completion_child_page_tells_how_to_load_the_script(host, shell):
    code, out, err = run(host, "completion", shell, "--help")
    assert (code, err) == (0, "")
    description, usage = out.split("\n\nUsage:\n")
    assert description.startswith("Generate the autocompletion script for ")
    assert "Usage:\n" + usage == shell_usage(shell)
    for command in LOADING[shell]:
        assert command in description
    assert (0, out, "") == run(host, "help", "completion", shell)


@pytest.mark.parametrize(
    "shell, first_line",
    [
        ("bash", "# bash completion for zorvo-helper\n"),
        ("zsh", "#compdef zorvo-helper\n"),
        ("fish", "# fish completion for zorvo-helper\n"),
        ("powershell", "# PowerShell completion for zorvo-helper\n"),
    ],
)
def test_completion_scripts(host, shell, first_line):
    code, out, err = run(host, "completion", shell)
    assert (code, err) == (0, "")
    assert out.startswith(first_line)
    assert " __complete " in out and "__completeNoDesc" not in out
    code, out, err = run(host, "completion", shell, "--no-descriptions")
    assert (code, err) == (0, "")
    assert out.startswith(first_line)
    assert " __completeNoDesc " in out and " __complete " not in out


def unknown_command(word, suggestions=()):
    text = f'unknown command "{word}" for "zorvo-helper"'
    if suggestions:
        text += "\n\nDid you mean this?\n" + "".join(f"\t{s}\n" for s in suggestions)
    return text


RUN_HELP = "Run 'zorvo-helper --help' for usage.\n"

ERRORS = [
    # Unknown command words: the pointer to --help, no usage block.
    (["conf"], unknown_command("conf", ["config", "config:account", "config:mirror"]), RUN_HELP),
    (["config-mirror"], unknown_command("config-mirror", ["config:mirror"]), RUN_HELP),
    (["CHECK"], unknown_command("CHECK", ["check"]), RUN_HELP),
    (["mirror"], unknown_command("mirror"), RUN_HELP),
    (["hlep"], unknown_command("hlep"), RUN_HELP),  # help is never suggested
    (["compleiton"], unknown_command("compleiton", ["completion"]), RUN_HELP),
    (["foo", "--force"], unknown_command("foo"), RUN_HELP),
    (["-h", "check", "foo"], unknown_command("foo"), RUN_HELP),
    (['a"b\\c\t'], 'unknown command "a\\"b\\\\c\\t" for "zorvo-helper"', RUN_HELP),
    (["检查"], unknown_command("检查"), RUN_HELP),
    # Flag errors: the selected command's usage block and one more line feed.
    (["--version"], "unknown flag: --version", ROOT_USAGE + "\n"),
    (["-v"], "unknown shorthand flag: 'v' in -v", ROOT_USAGE + "\n"),
    (["-hx"], "unknown shorthand flag: 'x' in -x", ROOT_USAGE + "\n"),
    (["---x"], "bad flag syntax: ---x", ROOT_USAGE + "\n"),
    (["--=x"], "bad flag syntax: --=x", ROOT_USAGE + "\n"),
    (["check", "--force"], "unknown flag: --force", CHECK_USAGE + "\n"),
    # While the command is looked up, the word after "--force" is taken as its value.
    (["--force", "check"], "unknown flag: --force", ROOT_USAGE + "\n"),
    (["--force=1", "check"], "unknown flag: --force", CHECK_USAGE + "\n"),
    (["check", "-xh"], "unknown shorthand flag: 'x' in -xh", CHECK_USAGE + "\n"),
    (["check", "-h", "--force"], "unknown flag: --force", CHECK_USAGE + "\n"),
    (["help", "--force"], "unknown flag: --force",
     HELP_PAGE.split("\n\n", 1)[1] + "\n"),
    (["completion", "bash", "x"], 'unknown command "x" for "zorvo-helper completion bash"',
     shell_usage("bash") + "\n"),
    (["completion", "zsh", "x", "y"], 'unknown command "x" for "zorvo-helper completion zsh"',
     shell_usage("zsh") + "\n"),
]


@pytest.mark.parametrize("args, text, after", ERRORS, ids=[" ".join(a) for a, _, _ in ERRORS])
def test_parser_errors(host, args, text, after):
    # The parser's report on standard error, the bare text on standard output, status 1.
    assert run(host, *args) == (1, text + "\n", "Error: " + text + "\n" + after)


@pytest.mark.parametrize(
    "args, topic",
    [(["foo"], "[`foo`]"), (["foo", "bar"], "[`foo` `bar`]"), (["check", "-", "conf"], None)],
)
def test_unknown_help_topic(host, args, topic):
    code, out, err = run(host, "help", *args)
    if topic is None:
        # A command path that resolves: extra words after a command are its arguments.
        assert (code, err) == (0, "")
        return
    assert (code, out, err) == (0, "", f"Unknown help topic {topic}\n" + ROOT_USAGE)


# The exit statuses the README and the manual page give for the command line: an unknown
# command or flag ends with 1; a topic help does not know and a shell completion has no script
# for show a page and end with 0.
@pytest.mark.parametrize(
    "args, status, out, err",
    [
        (["nosuch"], 1, 'unknown command "nosuch" for "zorvo-helper"\n', None),
        (["--nosuch"], 1, "unknown flag: --nosuch\n", None),
        (["completion", "bash", "extra"], 1,
         'unknown command "extra" for "zorvo-helper completion bash"\n', None),
        (["help", "nosuch"], 0, "", "Unknown help topic [`nosuch`]\n" + ROOT_USAGE),
        (["completion", "tcsh"], 0, COMPLETION_PAGE, ""),
    ],
    ids=["unknown command", "unknown flag", "extra word", "help nosuch", "completion tcsh"],
)
def test_exit_status_of_the_command_line(host, args, status, out, err):
    ran = run(host, *args)
    assert ran[:2] == (status, out)
    if err is not None:
        assert ran[2] == err
    else:
        assert ran[2].startswith("Error: ")


def test_a_word_after_double_dash_is_no_flag(host):
    code, out, err = run(host, "check", "--", "--force", "-x")
    assert (code, out, err) == (0, "输出: Hello from shell!\n\n", "")


@pytest.mark.parametrize(
    "args", [["--help"], ["help", "foo"], ["conf"], ["completion", "bash"], ["--version"]])
def test_the_frame_starts_no_program_and_reads_no_file(host, args):
    # Only the dynamic loader's own files are opened: no program is started, no settings
    # file read, no HTTPS library loaded, and the colour decision (which may read
    # /proc/version under WSL) is not made.
    env = host.env(TERM="xterm", WSL_DISTRO_NAME="Debian")
    result = host.run(
        ["strace", "-f", "-qq", "-e", "trace=execve,open,openat", "-e", "signal=none",
         "-o", "/tmp/trace", str(ZORVO), *args], env=env)
    assert result.returncode in (0, 1)
    trace = host.text("/tmp/trace")
    calls = [line.split(None, 1)[1] for line in trace.splitlines()]
    assert sum(call.startswith("execve(") for call in calls) == 1, trace
    opened = [call.split('"')[1] for call in calls if call.startswith("open")]
    # glibc reads its NSS configuration when main chooses the back ends of later lookups.
    loader = ("/etc/ld.so.cache", "/lib/", "/usr/lib/", "/etc/nsswitch.conf")
    # A sanitizer build's run-time library reads the process's own entries in /proc.
    if any("libasan" in path for path in opened):
        loader += ("/proc/self/",)
    assert all(path.startswith(loader) for path in opened), trace
    assert not any("curl" in path for path in opened), trace
