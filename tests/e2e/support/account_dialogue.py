"""Drives the account dialogue of `config:account` through a pseudo-terminal, as a user does.

The screen is the transcript of everything the program wrote to the terminal, the terminal's
own echo of the yes/no answers included, with "\\r\\n" read as "\\n".
"""

from __future__ import annotations

import termios
import time

import pexpect

from throwaway_host import ZORVO

FIRST_QUESTION = "您确认已经在Quelm镜像注册账号? 默认:n [y/n] "
ACCOUNT_PROMPT = "请输入您的账号: "
PASSWORD_PROMPT = "请输入您的密码: "
MASK_NOTE = "（为保护您的隐私已脱敏）"
DOCKER_HUB_QUESTION = "强烈建议输入y，默认:n [y/n] "
OVERWRITE_QUESTION = "是否覆盖账号配置，默认:y [y/n] "
SUCCESS = "账号配置成功"
HELPER_WARNING = (
    "注意：config.json 设置了凭据助手（credsStore/credHelpers），Docker 会优先使用凭据助手，"
    "上述账号配置可能不会生效"
)

DOCKER_HUB_KEY = "https://index.docker.io/v1/"
DOCKER_HUB_MIRROR = "docker.quelm.example"
# (upstream host, mirror host), in the order asked.
MIRRORS = [
    ("ghcr.io", "ghcr.quelm.example"),
    ("gcr.io", "gcr.quelm.example"),
    ("nvcr.io", "nvcr.quelm.example"),
    ("quay.io", "quay.quelm.example"),
    ("docker.elastic.co", "elastic.quelm.example"),
    ("mcr.microsoft.com", "mcr.quelm.example"),
    ("registry.k8s.io", "k8s.quelm.example"),
]


def mirror_question(upstream: str) -> str:
    return f"是否加速 {upstream} ？默认:y [y/n] "


def usage_line(upstream: str, mirror: str) -> str:
    return f"使用方法：将【{upstream}】替换成【{mirror}】"


def masked(account: str) -> str:
    n = len(account)
    if n <= 3:
        return "*" * n
    if n <= 7:
        return account[:3] + "*" * (n - 3)
    return account[:3] + "*" * (n - 7) + account[-4:]


def sign_in_screen(account: str, password: str) -> str:
    """What the screen shows from the first question to the end of the password entry."""
    return (
        f"{FIRST_QUESTION}y\n"
        + ACCOUNT_PROMPT + account + "\b \b" * len(account) + masked(account) + MASK_NOTE + "\n"
        + PASSWORD_PROMPT + "*" * len(password) + "\n\n"
    )


class Dialogue:
    def __init__(self, host, *args: str, env: dict | None = None, wrapper: list[str] = ()):
        """wrapper: a command line the program runs under (prlimit, time), in a throwaway
        host."""
        self.host = host
        command = args or ("config:account",)
        if wrapper:
            self.child: pexpect.spawn = host.spawn([*wrapper, str(ZORVO), *command], env=env)
        else:
            self.child = host.spawn_zorvo(*command, env=env)

    def expect(self, text: str) -> None:
        self.child.expect_exact(text.encode())

    def answer(self, question: str, reply: str) -> None:
        """Waits for a yes/no question and types the reply and Enter."""
        self.expect(question)
        self.child.send((reply + "\r").encode())

    def _wait_for_raw_mode(self) -> None:
        # Keys typed before the prompt has switched echo off would be echoed by the terminal
        # itself; a user sees the prompt appear and then types.
        for _ in range(400):
            if not termios.tcgetattr(self.child.child_fd)[3] & termios.ECHO:
                return
            time.sleep(0.01)
        raise AssertionError("the prompt never switched the terminal to raw mode")

    def type_entry(self, prompt: str, text: str, end: str = "\r") -> None:
        self.expect(prompt)
        self._wait_for_raw_mode()
        self.child.send((text + end).encode())

    def sign_in(self, account: str, password: str) -> None:
        self.answer(FIRST_QUESTION, "y")
        self.type_entry(ACCOUNT_PROMPT, account)
        self.type_entry(PASSWORD_PROMPT, password)

    def answer_registries(self, docker_hub: str, mirrors: list[str]) -> None:
        self.answer(DOCKER_HUB_QUESTION, docker_hub)
        for (upstream, _), reply in zip(MIRRORS, mirrors, strict=True):
            self.answer(mirror_question(upstream), reply)

    def finish(self, timeout: float = 30) -> tuple[str, int]:
        """Waits for the end; gives the screen and the exit status."""
        self.child.expect(pexpect.EOF, timeout=timeout)
        self.child.close()
        return self.screen(), self.child.exitstatus

    def screen(self) -> str:
        self.child.logfile_read.flush()
        return (self.host.dir / "transcript.log").read_bytes().decode().replace("\r\n", "\n")
