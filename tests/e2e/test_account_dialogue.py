"""The whole `config:account` dialogue through a pseudo-terminal: the questions, the lines
between them and what lands in the Docker client's config.json."""

import json
import os
import stat

import pytest

from account_dialogue import (
    DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, DOCKER_HUB_QUESTION, FIRST_QUESTION, HELPER_WARNING,
    MIRRORS, OVERWRITE_QUESTION, SUCCESS, Dialogue, mirror_question, sign_in_screen, usage_line,
)
from token_server import TOKEN_PATH, TokenServer

ACCOUNT = "13800138000"
PASSWORD = "pw secret!1"
AUTH = "MTM4MDAxMzgwMDA6cHcgc2VjcmV0ITE="  # ACCOUNT:PASSWORD in Base64
CLIENT_FILE = "/root/.docker/config.json"
SNAP_CLIENT_FILE = "/root/snap/docker/current/.docker/config.json"

NOT_CONFIGURED = "未配置过 docker.io 的账号\n"
CONFIGURED = "已经配置过 docker.io 的账号\n"
EXPLANATION = (
    "是否将 docker.io 的账号位置配置成Quelm镜像的账号?\n"
    "为什么这么做? 见: https://quelm.example/docs/docker-hub-login\n"
    "能在无前缀时候走VIP加速通道！！！\n"
)
ALREADY = "已经配置过Quelm镜像的账号!!!\n"


@pytest.fixture
def server(host, pki):
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(host)
    # Whatever the machine has there, the host starts without a client file; a snap program
    # that lists no Docker snap shows how often the location was looked up.
    if os.path.lexists(CLIENT_FILE):
        host.remove(CLIENT_FILE)
    host.fake("snap", "exit 0")
    return host


def registries_screen(docker_hub: str, replies: list[str]) -> str:
    screen = DOCKER_HUB_QUESTION + docker_hub + "\n"
    for (upstream, mirror), reply in zip(MIRRORS, replies, strict=True):
        screen += mirror_question(upstream) + reply + "\n"
        if reply.lower() in ("y", ""):
            screen += usage_line(upstream, mirror) + "\n"
    return screen


def written(entries: dict, **members) -> str:
    """The client file as the program writes it: keys sorted, two-space indentation."""
    return json.dumps({**members, "auths": entries}, indent=2, sort_keys=True)


def entry(auth: str = AUTH) -> dict:
    return {"auth": auth}


def test_a_first_run_writes_the_chosen_registries(server):
    host = server
    replies = ["y", "n", "", "Y", "N", "y", ""]
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    dialogue.answer_registries("y", replies)
    screen, status = dialogue.finish()

    assert status == 0
    assert screen == (
        sign_in_screen(ACCOUNT, PASSWORD) + NOT_CONFIGURED + EXPLANATION
        + registries_screen("y", replies) + SUCCESS + "\n"
    )
    # The account is shown masked once entered; the password never appears.
    assert "138****8000（为保护您的隐私已脱敏）" in screen
    assert PASSWORD not in screen
    assert host.text(CLIENT_FILE) == written({
        DOCKER_HUB_KEY: entry(),
        "ghcr.quelm.example": entry(),
        "nvcr.quelm.example": entry(),
        "quay.quelm.example": entry(),
        "mcr.quelm.example": entry(),
        "k8s.quelm.example": entry(),
        DOCKER_HUB_MIRROR: entry(),
    })
    assert stat.S_IMODE(host.stat(CLIENT_FILE).st_mode) == 0o600
    if not os.path.lexists("/root/.docker"):
        assert stat.S_IMODE(host.stat("/root/.docker").st_mode) == 0o755
    # The location is looked up once to read and once to write; no program sees a secret.
    assert host.calls() == [["snap", "list"], ["snap", "list"]]


EXISTING = {
    "auths": {
        DOCKER_HUB_KEY: {"auth": "b2xkOm9sZA==", "email": "old@example.com"},
        DOCKER_HUB_MIRROR: {"auth": "b2xkOm9sZA=="},
        "registry.example.com": {"auth": "a2VlcDprZWVw"},
    },
    "proxies": {"default": {"noProxy": "localhost"}},
    "HttpHeaders": {"X-Meta": "1"},
}




def replaced(auths: dict) -> dict:
    """EXISTING with the given entries of auths replaced whole."""
    changed = json.loads(json.dumps(EXISTING))
    changed["auths"].update(auths)
    return changed


# The answers of a run and the file it starts from, against the screen and the file it leaves:
# the client file as it was (None: there is none) and its mode, the answer at Docker Hub's
# question, at each mirror's and at the overwrite question (None: it is not asked), whether
# docker.io's account was there, and the file written.
@pytest.mark.parametrize(
    ("before", "mode", "docker_hub", "replies", "overwrite", "configured", "after"),
    [
        # Enter everywhere: every mirror, and Docker Hub's own entry only as the mirror.
        pytest.param(
            None, None, "", [""] * 7, None, False,
            written({**{mirror: entry() for _, mirror in MIRRORS}, DOCKER_HUB_MIRROR: entry()}),
            id="enter-everywhere-writes-the-mirrors-but-not-docker-hub"),
        # Declining everything rewrites the file unchanged, in our form and with its mode.
        pytest.param(
            EXISTING, 0o640, "n", ["n"] * 7, "n", True,
            json.dumps(EXISTING, indent=2, sort_keys=True),
            id="declining-everything-rewrites-the-file-unchanged"),
        # Yes (the default) at the overwrite question replaces existing entries whole.
        pytest.param(
            EXISTING, 0o644, "y", ["n"] * 7, "", True,
            json.dumps(replaced({DOCKER_HUB_KEY: entry(), DOCKER_HUB_MIRROR: entry()}),
                       indent=2, sort_keys=True),
            id="yes-replaces-existing-entries-whole"),
        # An auths that is no object counts as empty: nothing is configured, nothing asked.
        pytest.param(
            {"auths": [DOCKER_HUB_MIRROR], "credsStore": ""}, 0o644, "n", ["n"] * 7, None, False,
            written({DOCKER_HUB_MIRROR: entry()}, credsStore=""),
            id="auths-that-is-no-object-counts-as-empty"),
    ],
)
def test_the_answers_and_the_file_before_decide_the_file_after(
        server, before, mode, docker_hub, replies, overwrite, configured, after):
    host = server
    if before is not None:
        host.write(CLIENT_FILE, json.dumps(before), mode=mode)
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    dialogue.answer_registries(docker_hub, replies)
    asked = ""
    if overwrite is not None:
        dialogue.answer(OVERWRITE_QUESTION, overwrite)
        asked = ALREADY + OVERWRITE_QUESTION + overwrite + "\n"
    screen, status = dialogue.finish()
    assert status == 0
    assert screen == (
        sign_in_screen(ACCOUNT, PASSWORD) + (CONFIGURED if configured else NOT_CONFIGURED)
        + EXPLANATION + registries_screen(docker_hub, replies) + asked + SUCCESS + "\n"
    )
    assert host.text(CLIENT_FILE) == after
    # A file keeps its mode; a new one is the owner's alone.
    assert stat.S_IMODE(host.stat(CLIENT_FILE).st_mode) == (mode or 0o600)


@pytest.mark.parametrize(
    ("members", "ghcr", "warned"),
    [
        ({"credsStore": "desktop"}, "n", True),
        ({"credHelpers": {"ghcr.quelm.example": "ghcr-login"}}, "y", True),
        ({"credHelpers": {"ghcr.quelm.example": "ghcr-login"}}, "n", False),
        ({"credHelpers": {DOCKER_HUB_MIRROR: ""}, "credsStore": ""}, "n", False),
    ],
)
def test_a_credentials_helper_that_takes_over_is_pointed_out(server, members, ghcr, warned):
    host = server
    host.write(CLIENT_FILE, json.dumps(members))
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    dialogue.answer_registries("n", [ghcr] + ["n"] * 6)
    screen, status = dialogue.finish()
    assert status == 0
    tail = SUCCESS + "\n" + (HELPER_WARNING + "\n" if warned else "")
    assert screen.endswith(registries_screen("n", [ghcr] + ["n"] * 6) + tail)
    entries = {DOCKER_HUB_MIRROR: entry()}
    if ghcr == "y":
        entries["ghcr.quelm.example"] = entry()
    assert host.text(CLIENT_FILE) == written(entries, **members)


def test_a_snap_docker_keeps_its_client_file_under_snap(server):
    host = server
    host.fake("snap", 'echo "docker  24.0.5  2915  latest/stable  canonical**  -"')
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    dialogue.answer_registries("n", ["n"] * 7)
    _, status = dialogue.finish()
    assert status == 0
    assert host.text(SNAP_CLIENT_FILE) == written({DOCKER_HUB_MIRROR: entry()})
    assert not host.exists(CLIENT_FILE)


def test_an_unreadable_client_file_ends_the_run_untouched(server):
    host = server
    host.write(CLIENT_FILE, '{"auths": ')
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    screen, status = dialogue.finish()
    assert status == 1
    rest = screen[len(sign_in_screen(ACCOUNT, PASSWORD)):]
    assert rest.startswith("解析配置文件失败: ") and rest.count("\n") == 1
    assert host.text(CLIENT_FILE) == '{"auths": '


def test_without_home_the_client_file_cannot_be_found(server):
    host = server
    dialogue = Dialogue(host, env=host.env(HOME=None))
    dialogue.sign_in(ACCOUNT, PASSWORD)
    screen, status = dialogue.finish()
    assert status == 1
    assert screen == sign_in_screen(ACCOUNT, PASSWORD) + "$HOME is not defined\n"
    # The request was made first.
    assert len(TokenServer.requests(host)) == 1


def test_a_failed_write_ends_with_status_1(host, pki):
    # The file can be read but not replaced: its directory is mounted read-only.
    host.write(CLIENT_FILE, json.dumps(EXISTING))
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}).install(
        host, extra_setup="mount --bind /root/.docker /root/.docker\n"
                          "mount -o remount,ro,bind /root/.docker\n")
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    dialogue.answer_registries("n", ["n"] * 7)
    dialogue.answer(OVERWRITE_QUESTION, "y")
    screen, status = dialogue.finish()
    assert status == 1
    last = screen.rstrip("\n").split("\n")[-1]
    assert last.startswith("写入配置文件失败: ") and "read-only file system" in last, last
    assert SUCCESS not in screen
    assert host.text(CLIENT_FILE) == json.dumps(EXISTING)


def test_refusing_the_first_question_stops_at_once(server):
    host = server
    dialogue = Dialogue(host)
    dialogue.answer(FIRST_QUESTION, "")
    screen, status = dialogue.finish()
    assert status == 1
    assert screen == FIRST_QUESTION + "\n请先注册账号，网址：https://quelm.example/\n"
    assert TokenServer.requests(host) == []


@pytest.mark.parametrize(("account", "password"), [("", "pw"), ("alice", "")])
def test_an_empty_account_or_password_sends_nothing(server, account, password):
    host = server
    dialogue = Dialogue(host)
    dialogue.sign_in(account, password)
    screen, status = dialogue.finish()
    assert status == 1
    assert screen.endswith("*" * len(password) + "\n\n账号或密码不能为空\n")
    assert TokenServer.requests(host) == []


def test_an_interrupt_at_a_question_writes_nothing(server):
    host = server
    host.write(CLIENT_FILE, json.dumps(EXISTING))
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    dialogue.answer(DOCKER_HUB_QUESTION, "y")
    dialogue.answer(mirror_question("ghcr.io"), "y")
    dialogue.expect(mirror_question("gcr.io"))
    dialogue.child.sendcontrol("c")
    dialogue.finish()
    assert host.text(CLIENT_FILE) == json.dumps(EXISTING)
