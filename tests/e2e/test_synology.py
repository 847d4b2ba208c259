"""On a Synology system both mirror commands only report what they found and point to the
manual guide: no question, no file written, no program run."""

import os

import pytest

from mirror_fixtures import (
    DAEMON, GUIDE, NOT_FOUND, RELOAD_DECLINED, RELOAD_QUESTION, daemon_text, docker_host,
    etc_docker_names, fake_ps, path_line, start_processes,
)

KERNEL = os.uname().release  # the host shares the machine's kernel
VERSION = 'majorversion="7"\nminorversion="2"\nproductversion="7.2.1"\nbuildnumber="69057"\n'
SYNOINFO = 'company_title="Synology"\nplatform_name="geminilake"\nunique="synology_920+"\n'
TAIL = "暂时不支持配置使用命令配置，建议手动配置\n" f"配置参考：{GUIDE}\n"
COMMANDS = ["config:mirror", "remove:mirror"]


def synology(host, marker="/etc/synoinfo.conf", platform=True):
    if marker:
        host.write(marker, "")
    host.write("/etc.defaults/VERSION", VERSION)
    if platform:
        host.write("/etc.defaults/synoinfo.conf", SYNOINFO)
    # A Docker host as well, so that anything the report should not touch is there to touch.
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": ["https://a.example"]}))


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("marker", ["/etc/synoinfo.conf", "/etc/VERSION", "/usr/syno/bin/synoups"])
def test_report_on_a_marker_file(host, command, marker):
    synology(host, marker)
    result = host.zorvo(command, input="y\ny\ny\n")
    assert result.returncode == 0
    assert result.stdout.decode() == f"群晖系统内核：{KERNEL} 平台：geminilake 版本：7.2\n" + TAIL
    assert host.calls() == []
    assert host.text(DAEMON) == daemon_text({"registry-mirrors": ["https://a.example"]})
    assert host.listdir("/etc/docker") == etc_docker_names("daemon.json")


SERVICE = "/usr/syno/sbin/synoservice --boot"


@pytest.mark.parametrize("command", COMMANDS)
def test_report_from_the_process_list_without_a_platform_file(host, command):
    synology(host, marker=None, platform=False)
    fake_ps(host, ef=None)
    host.hook("setup.sh", start_processes([(0, "/", SERVICE)]))
    result = host.zorvo(command)
    assert result.stdout.decode() == f"群晖系统内核：{KERNEL} 平台： 版本：7.2\n" + TAIL
    assert host.calls() == [["ps", "-ef"]]


# Processes whose lines in `ps -ef` mention synoservice but that are not DSM's service: any
# local user can start one. (One that is root in a user namespace of another user's is the
# unit tests' case: the throwaway host is a chroot, where no user namespace can be made.)
NOT_THE_SERVICE = [
    ("another user's", [(1000, "/", SERVICE)]),
    ("root's program that only mentions it", [(0, "/", "/usr/bin/tail -f /tmp/synoservice.log")]),
    ("another user's line naming it, listed before root's sleep",
     [(1000, "/", SERVICE), (0, "/", "/usr/bin/sleep")]),
]


@pytest.mark.parametrize(
    "processes", [case[1] for case in NOT_THE_SERVICE], ids=[case[0] for case in NOT_THE_SERVICE]
)
def test_a_process_that_only_calls_itself_synoservice_does_not_make_a_synology(host, processes):
    synology(host, marker=None, platform=False)
    fake_ps(host, ef=None)
    host.hook("setup.sh", start_processes(processes))
    result = host.zorvo("remove:mirror", input="\n")
    assert result.stdout.decode() == (
        path_line() + "[https://a.example]\n" + NOT_FOUND + RELOAD_QUESTION + RELOAD_DECLINED
    )
    assert host.calls() == [["ps", "-ef"], ["ps", "aux"], ["ps", "aux"]]


def test_without_a_version_file_the_version_is_a_dot(host):
    host.write("/etc/VERSION", "")
    result = host.zorvo("config:mirror")
    assert result.stdout.decode() == f"群晖系统内核：{KERNEL} 平台： 版本：.\n" + TAIL


def test_styles_with_colour_on(host):
    synology(host)
    result = host.zorvo("remove:mirror", env=host.env(TERM="xterm"))
    info, warning, reset = "\x1b[0;32m", "\x1b[1;33m", "\x1b[0m"
    assert result.stdout.decode() == (
        f"{info}群晖系统内核：{KERNEL} 平台：geminilake 版本：7.2{reset}\n"
        f"{warning}暂时不支持配置使用命令配置，建议手动配置{reset}\n"
        f"{warning}配置参考：{GUIDE}{reset}\n"
    )
