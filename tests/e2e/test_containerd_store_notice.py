"""config:mirror tells the user when Docker keeps its images in the containerd store, which sends
the mirror no account: after the mirror is in place and the restart offer, one notice line names
the README's section. The daemon file that turns the store on tells it, and so does `docker info`
after the restart. remove:mirror and every other screen stay as they were."""

import pytest

from mirror_fixtures import (
    ALREADY, DAEMON, DONE, MIRROR, NOT_FOUND, RELOAD_DECLINED, RELOAD_QUESTION, daemon_text,
    docker_host, path_line, reload_accepted,
)

NOTICE = ("检测到Docker使用containerd镜像存储，该存储拉取镜像时不会把账号交给镜像加速器，"
          "请参阅README的“Docker's containerd image store”一节\n")
CONTAINERD_INFO = (" Server Version: 28.5.2\n Storage Driver: overlayfs\n"
                   "  driver-type: io.containerd.snapshotter.v1\n")
CLASSIC_INFO = " Server Version: 28.5.2\n Storage Driver: overlay2\n  Backing Filesystem: extfs\n"
STORE_ON = {"features": {"containerd-snapshotter": True}}


@pytest.mark.parametrize("settings, info, answer, notice", [
    pytest.param({}, CONTAINERD_INFO, "y\n", True, id="the restarted daemon shows it"),
    pytest.param(STORE_ON, CLASSIC_INFO, "y\n", True, id="the file turns it on"),
    pytest.param(STORE_ON, CONTAINERD_INFO, "\n", True, id="the file, no restart"),
    pytest.param({}, CONTAINERD_INFO, "\n", False, id="no restart, nothing in the file"),
    pytest.param({"features": {"containerd-snapshotter": False}}, CLASSIC_INFO, "y\n", False,
                 id="the classic store"),
])
def test_the_notice_follows_the_restart_offer(host, settings, info, answer, notice):
    docker_host(host, docker_info=info)
    host.write(DAEMON, daemon_text({**settings, "registry-mirrors": ["https://a.example"]}))
    result = host.zorvo("config:mirror", input=answer)
    offer = reload_accepted(info) if answer == "y\n" else RELOAD_DECLINED
    assert result.stdout.decode() == (
        path_line() + "[https://a.example]\n" + DONE + RELOAD_QUESTION + offer
        + (NOTICE if notice else "")
    )
    assert result.returncode == 0
    assert host.text(DAEMON) == daemon_text(
        {**settings, "registry-mirrors": [MIRROR, "https://a.example"]})


def test_a_host_already_configured_is_told_too(host):
    docker_host(host, docker_info=CONTAINERD_INFO)
    host.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR]}))
    result = host.zorvo("config:mirror", input="y\n")
    assert result.stdout.decode() == (
        path_line() + f"[{MIRROR}]\n" + ALREADY + RELOAD_QUESTION
        + reload_accepted(CONTAINERD_INFO) + NOTICE
    )


def test_the_removal_says_nothing_of_the_store(host):
    docker_host(host, docker_info=CONTAINERD_INFO)
    host.write(DAEMON, daemon_text({**STORE_ON, "registry-mirrors": ["https://a.example"]}))
    result = host.zorvo("remove:mirror", input="y\n")
    assert result.stdout.decode() == (
        path_line() + "[https://a.example]\n" + NOT_FOUND + RELOAD_QUESTION
        + reload_accepted(CONTAINERD_INFO)
    )
