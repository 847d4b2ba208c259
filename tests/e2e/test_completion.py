"""Shell completion as a person types it: in real bash, zsh and fish, loaded the way each
completion child's help says, and the hidden request that the scripts ask."""

import pytest

from shells import Shell
from throwaway_host import ZORVO

LOAD_NOW = {
    "bash": "source <(zorvo-helper completion bash{})",
    "zsh": "autoload -U compinit && compinit -u -D; source <(zorvo-helper completion zsh{})",
    "fish": "zorvo-helper completion fish{} | source",
}

NAMES = ["check", "completion", "config", "config:account", "config:mirror"]
DESCRIPTIONS = [
    "检查和Quelm镜像的连接，以及其他问题",
    "Generate the autocompletion script for the specified shell",
    "配置Quelm镜像、以及认证的快捷方式",
    "配置Quelm镜像账号",
    "快速配置Quelm镜像为您的镜像仓库首选",
]


@pytest.fixture(params=["bash", "zsh", "fish"])
def shell(request, host):
    made = Shell(host, request.param, LOAD_NOW[request.param].format(""))
    yield made
    made.close()


COMPLETED = [
    # bash splits words at ':' unless the script takes care.
    ("zorvo-helper config:a", "zorvo-helper config:account"),
    ("zorvo-helper config:m", "zorvo-helper config:mirror"),
    ("zorvo-helper rem", "zorvo-helper remove:mirror"),
    ("zorvo-helper ch", "zorvo-helper check"),
    ("zorvo-helper help conf", "zorvo-helper help config"),
    ("zorvo-helper help config:a", "zorvo-helper help config:account"),
    ("zorvo-helper completion z", "zorvo-helper completion zsh"),
    ("zorvo-helper completion p", "zorvo-helper completion powershell"),
    ("zorvo-helper completion bash --n", "zorvo-helper completion bash --no-descriptions"),
    ("zorvo-helper check --he", "zorvo-helper check --help"),
]


def test_tab_completes_the_word(shell):
    # One shell for the whole table; each row is typed on a fresh line.
    assert [(typed, shell.complete(typed)) for typed, _ in COMPLETED] == COMPLETED


def test_two_tabs_list_the_commands_with_descriptions(shell):
    shown = shell.listing("zorvo-helper c")
    for name, description in zip(NAMES, DESCRIPTIONS):
        assert name in shown
        assert description in shown
    assert "remove:mirror" not in shown


def test_the_listing_after_a_colon_keeps_the_descriptions(shell):
    shown = shell.listing("zorvo-helper config:")
    assert "account" in shown and "配置Quelm镜像账号" in shown
    assert "mirror" in shown and "快速配置Quelm镜像为您的镜像仓库首选" in shown
    assert "检查和Quelm镜像的连接" not in shown


@pytest.mark.parametrize("kind", ["bash", "zsh", "fish"])
def test_no_descriptions_lists_names_alone(host, kind):
    shell = Shell(host, kind, LOAD_NOW[kind].format(" --no-descriptions"))
    try:
        shown = shell.listing("zorvo-helper c")
        assert "config:account" in shown
        for description in DESCRIPTIONS:
            assert description not in shown
        assert shell.complete("zorvo-helper config:a") == "zorvo-helper config:account"
    finally:
        shell.close()


# Installed for every new shell, as each child's help says; the shell then starts afresh.
INSTALLED = {
    "bash": ("/etc/bash_completion.d/zorvo-helper",
             "source /usr/share/bash-completion/bash_completion"),
    "zsh": ("/usr/local/share/zsh/site-functions/_zorvo-helper",
            "autoload -U compinit && compinit -u -D"),
    "fish": ("/root/.config/fish/completions/zorvo-helper.fish", None),
}


@pytest.mark.parametrize("kind", ["bash", "zsh", "fish"])
def test_an_installed_script_completes_in_a_new_shell(host, kind):
    path, start = INSTALLED[kind]
    script = host.zorvo("completion", kind)
    assert script.returncode == 0
    host.write(path, script.stdout)
    shell = Shell(host, kind, *([start] if start else []))
    try:
        assert shell.complete("zorvo-helper config:a") == "zorvo-helper config:account"
        assert "配置Quelm镜像账号" in shell.listing("zorvo-helper config")
    finally:
        shell.close()


def test_bash_without_colon_as_a_word_break(host):
    shell = Shell(host, "bash", LOAD_NOW["bash"].format(""),
                  "COMP_WORDBREAKS=${COMP_WORDBREAKS//:}")
    try:
        assert shell.complete("zorvo-helper config:a") == "zorvo-helper config:account"
    finally:
        shell.close()


def test_bash_completes_for_the_program_typed_with_its_path(host):
    shell = Shell(host, "bash", LOAD_NOW["bash"].format(""), "PATH=/usr/bin:/bin")
    try:
        shell.run(f"cd {ZORVO.parent}")
        assert shell.complete("./zorvo-helper config:a") == "./zorvo-helper config:account"
    finally:
        shell.close()


# The hidden request, as the scripts send it: the words typed, the last one under the cursor.
REQUESTS = [
    (["__complete", ""],
     "check\t检查和Quelm镜像的连接，以及其他问题\n"
     "completion\tGenerate the autocompletion script for the specified shell\n"
     "config\t配置Quelm镜像、以及认证的快捷方式\n"
     "config:account\t配置Quelm镜像账号\n"
     "config:mirror\t快速配置Quelm镜像为您的镜像仓库首选\n"
     "help\tHelp about any command\n"
     "remove:mirror\t移除Quelm镜像配置\n"
     ":4\n"),
    (["__completeNoDesc", "config"], "config\nconfig:account\nconfig:mirror\n:4\n"),
    (["__complete", "help", "completion", "b"],
     "bash\tGenerate the autocompletion script for bash\n:4\n"),
    (["__complete", "completion", "zsh", "-"],
     "--help\thelp for zsh\n-h\thelp for zsh\n"
     "--no-descriptions\tdisable completion descriptions\n:4\n"),
    (["__complete", "check", ""], ":4\n"),
    (["__complete", "completion", "bash", ""], ":4\n"),
    (["__complete", "check", "--", "-"], ":4\n"),
    (["__complete", "foo", ""], ":5\n"),
]


@pytest.mark.parametrize("args, expected", REQUESTS, ids=[" ".join(a) for a, _ in REQUESTS])
def test_completion_request(host, args, expected):
    result = host.zorvo(*args)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.decode() == expected
