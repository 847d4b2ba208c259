"""`config` runs the mirror step and then the whole account dialogue, whatever the mirror
step did, on a Synology system too."""

import json
import re

import pytest

from account_dialogue import ACCOUNT_PROMPT, FIRST_QUESTION, SUCCESS, Dialogue
from token_server import TOKEN_PATH, TokenServer

MIRROR_URL = "https://docker.quelm.example"
RELOAD_QUESTION = "是否重新加载Docker配置文件（重启Docker）已便生效配置？，默认:n [y/n] "
REFUSAL = "请先注册账号，网址：https://quelm.example/\n"


def test_the_account_step_follows_the_mirror_step(host, pki):
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(host)
    host.remove("/etc/docker/daemon.json")
    dialogue = Dialogue(host, "config")
    dialogue.answer(RELOAD_QUESTION, "")
    dialogue.sign_in("alice", "pw")
    dialogue.answer_registries("n", ["n"] * 7)
    screen, status = dialogue.finish()
    assert status == 0
    assert screen.index("配置完成") < screen.index(FIRST_QUESTION)
    assert screen.endswith(SUCCESS + "\n")
    assert json.loads(host.text("/etc/docker/daemon.json")) == {"registry-mirrors": [MIRROR_URL]}
    assert json.loads(host.text("/root/.docker/config.json")) == {
        "auths": {"docker.quelm.example": {"auth": "YWxpY2U6cHc="}}
    }


def test_a_refusal_in_the_account_step_ends_with_status_1_after_the_mirror_step(host):
    host.write("/etc/docker/daemon.json", json.dumps({"registry-mirrors": [MIRROR_URL]}))
    dialogue = Dialogue(host, "config")
    dialogue.answer(RELOAD_QUESTION, "n")
    dialogue.answer(FIRST_QUESTION, "n")
    screen, status = dialogue.finish()
    assert status == 1
    assert screen.index("您已经配置过Quelm镜像") < screen.index(FIRST_QUESTION)
    assert screen.endswith(FIRST_QUESTION + "n\n" + REFUSAL)


def test_on_synology_the_report_comes_first(host):
    host.write("/etc/VERSION", 'majorversion="7"\nminorversion="2"\n')
    host.write("/etc.defaults/VERSION", 'majorversion="7"\nminorversion="2"\n')
    host.write("/etc.defaults/synoinfo.conf", 'platform_name="geminilake"\n')
    dialogue = Dialogue(host, "config")
    dialogue.answer(FIRST_QUESTION, "")
    screen, status = dialogue.finish()
    assert status == 1
    # What stands under the kernel label is the mirror step's own affair.
    report, rest = screen.split("\n", 1)
    assert re.fullmatch("群晖系统内核：.* 平台：geminilake 版本：7.2", report), report
    assert rest == (
        "暂时不支持配置使用命令配置，建议手动配置\n"
        "配置参考：https://quelm.example/docs/synology\n"
        + FIRST_QUESTION + "\n" + REFUSAL
    )


FORCE_QUESTION = "是否继续强行配置，且覆盖原配置文件？，默认:n [y/n] "


def signed_in(dialogue):
    dialogue.sign_in("alice", "pw")
    dialogue.answer_registries("n", ["n"] * 7)
    dialogue.expect(SUCCESS)


def cancelled_at_the_account(dialogue):
    dialogue.answer(FIRST_QUESTION, "y")
    dialogue.type_entry(ACCOUNT_PROMPT, "al", end="\x03")


@pytest.mark.parametrize("account_step", [signed_in, cancelled_at_the_account],
                         ids=lambda step: step.__name__)
def test_a_failed_mirror_step_ends_with_status_1_whatever_the_account_step_did(
        host, pki, account_step):
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(host)
    host.write("/etc/docker/daemon.json", "{,}")
    dialogue = Dialogue(host, "config")
    dialogue.answer(FORCE_QUESTION, "n")  # unreadable and left as it is
    account_step(dialogue)
    _, status = dialogue.finish()
    assert status == 1
    assert host.text("/etc/docker/daemon.json") == "{,}"
