"""How `config:mirror` replaces the daemon file on disk: mode, new files and directories,
symlinks, a write that fails half-way, and a realistic file that must come back equal in value."""

import json
import os
import stat

import pytest

from mirror_fixtures import (
    DAEMON, DONE, MIRROR, RELOAD_DECLINED, RELOAD_QUESTION, daemon_text, docker_host,
    etc_docker_names, path_line, process_line,
)

A = "https://a.example"
OLD = daemon_text({"log-level": "warn", "registry-mirrors": [A]})
NEW = daemon_text({"log-level": "warn", "registry-mirrors": [MIRROR, A]})
UMASK = os.umask(0o022)
os.umask(UMASK)


def mode(host, path):
    return stat.S_IMODE(host.stat(path).st_mode)


def test_an_existing_mode_is_kept(host):
    docker_host(host)
    host.write(DAEMON, OLD, mode=0o640)
    host.zorvo("config:mirror", input="\n")
    assert host.text(DAEMON) == NEW
    assert mode(host, DAEMON) == 0o640


def test_missing_file_and_directories_are_created(host):
    path = "/srv/zorvo/conf/daemon.json"
    docker_host(host, daemon_line=process_line("dockerd --config-file=" + path))
    result = host.zorvo("config:mirror", input="\n")
    assert result.stdout.decode().startswith(path_line(path))
    assert host.text(path) == daemon_text({"registry-mirrors": [MIRROR]})
    assert mode(host, path) == 0o644 & ~UMASK
    assert mode(host, "/srv/zorvo") == 0o755 & ~UMASK
    assert mode(host, "/srv/zorvo/conf") == 0o755 & ~UMASK


def test_a_symlink_stays_and_its_target_is_replaced(host):
    docker_host(host)
    target = "/srv/docker-conf/daemon.json"
    host.write(target, OLD, mode=0o600)
    host.symlink(DAEMON, target)
    host.zorvo("config:mirror", input="\n")
    assert stat.S_ISLNK(host.stat(DAEMON).st_mode)
    assert os.readlink(host.upper / DAEMON.lstrip("/")) == target
    assert host.text(target) == NEW
    assert mode(host, target) == 0o600
    assert host.listdir("/srv/docker-conf") == ["daemon.json"]


# Each set-up leaves /etc/docker unwritable in its own way; the teardown copies what is left
# there to where the test can read it, since a tmpfs ends with the host.
FAILING_WRITES = {
    "read-only mount": "mount --bind /etc/docker /etc/docker\n"
                       "mount -o remount,bind,ro /etc/docker\n",
    "full file system": "cp -a /etc/docker/daemon.json /tmp/daemon.json\n"
                        "mount -t tmpfs -o size=16k,mode=0755 tmpfs /etc/docker\n"
                        "cp -a /tmp/daemon.json /etc/docker/daemon.json\n"
                        "dd if=/dev/zero of=/etc/docker/filler bs=4k 2>/dev/null || true\n",
}


@pytest.mark.parametrize("setup", FAILING_WRITES.values(), ids=FAILING_WRITES.keys())
def test_a_failing_write_leaves_the_old_file_whole(host, setup):
    docker_host(host)
    host.write(DAEMON, OLD, mode=0o640)
    host.hook("setup.sh", setup)
    host.hook("teardown.sh", "mkdir -p /opt/zorvo-test/after\n"
                             "ls -A /etc/docker > /opt/zorvo-test/after/names\n"
                             "cp -a /etc/docker/daemon.json /opt/zorvo-test/after/daemon.json\n")
    result = host.zorvo("config:mirror", input="\n")
    screen = result.stdout.decode()
    assert screen.startswith(
        path_line() + f"[{A}]\n" + "配置文件写入失败，写入配置文件失败: "
    ), screen
    assert screen.count("\n") == 3 and RELOAD_QUESTION not in screen
    names = set((host.text("/opt/zorvo-test/after/names") or "").split())
    assert names <= set(etc_docker_names("daemon.json", "filler")), names
    assert host.read("/opt/zorvo-test/after/daemon.json") == OLD.encode()
    assert mode(host, "/opt/zorvo-test/after/daemon.json") == 0o640


# A daemon file as it is found on servers: nested objects, lists of objects, keys this tool does
# not know, numbers of several kinds, non-ASCII text and escapes.
REALISTIC = """{
    "data-root": "/srv/docker",
    "exec-opts": ["native.cgroupdriver=systemd"],
    "log-driver": "json-file",
    "log-opts": {"max-size": "100m", "max-file": "3", "labels": "production_status"},
    "storage-driver": "overlay2",
    "max-concurrent-downloads": 10,
    "shutdown-timeout": 15.5,
    "mtu": 1450,
    "debug": false,
    "userland-proxy": null,
    "default-address-pools": [
        {"base": "172.80.0.0/16", "size": 24}, {"base": "172.90.0.0/16", "size": 24}
    ],
    "insecure-registries": ["registry.intranet:5000"],
    "registry-mirrors": ["https://mirror.example.cn"],
    "labels": ["机房=北京-亦庄", "owner=\\u8fd0\\u7ef4\\u7ec4", "quote=\\"a\\\\b\\""],
    "x-team-notes": {"维护窗口": "周六 02:00", "tags": [], "limits": {}}
}
"""


def test_a_realistic_file_comes_back_equal_in_value(host):
    docker_host(host)
    host.write(DAEMON, REALISTIC)
    result = host.zorvo("config:mirror", input="\n")
    assert result.stdout.decode() == (
        path_line() + "[https://mirror.example.cn]\n" + DONE + RELOAD_QUESTION + RELOAD_DECLINED
    )
    written = host.text(DAEMON)
    expected = json.loads(REALISTIC)
    expected["registry-mirrors"].insert(0, MIRROR)
    assert json.loads(written) == expected
    # And in the fixed layout: sorted keys at every level, two spaces, no final line end.
    assert written == daemon_text(expected)
