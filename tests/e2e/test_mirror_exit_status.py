"""The exit status of every outcome of the two mirror commands: 1 when the daemon file could not
be read and was not replaced, when its backup or its write failed, or when a program of the
restart that was asked for failed; 0 when the file is as asked, a declined change included.
What the screens show is the business of the commands' own tests."""

import pytest

from mirror_fixtures import (
    DAEMON, MIRROR, daemon_text, docker_host, fake_snap,
)

A = "https://a.example"
BROKEN = '{"registry-mirrors": ["' + MIRROR + '"],}'
FIRST = daemon_text({"registry-mirrors": [MIRROR]})
LATER = daemon_text({"registry-mirrors": [A, MIRROR]})
OTHER = daemon_text({"registry-mirrors": [A]})
NO_LIST = daemon_text({"log-level": "warn"})


def read_only_docker_directory(host):
    host.hook("setup.sh", "mount --bind /etc/docker /etc/docker\n"
                          "mount -o remount,bind,ro /etc/docker\n")


def failing_systemctl(step):
    def make(host):
        host.fake("systemctl", f'[ "$1" = {step} ] && exit 5; exit 0')
    return make


def failing_docker_info(host):
    host.fake("docker", "exit 1")


def no_systemctl(host):
    host.remove("/usr/bin/systemctl")
    host.remove("/opt/zorvo-test/bin/systemctl")


def snap_without_docker(host):
    # The snap check's own failure tells only that Docker is no snap.
    fake_snap(host, docker=False)


def file_is_a_directory(host):
    host.mkdir(DAEMON)


def synology(host):
    host.write("/etc/VERSION", 'majorversion="7"\nminorversion="2"\n')


# (name, command, daemon file or None, change to the host or None, answers, status)
CASES = [
    # config:mirror
    ("written, restart declined", "config:mirror", OTHER, None, "\n", 0),
    ("written, restart done", "config:mirror", OTHER, None, "y\n", 0),
    ("no file, written", "config:mirror", None, None, "\n", 0),
    ("written, daemon-reload fails", "config:mirror", OTHER, failing_systemctl("daemon-reload"),
     "y\n", 1),
    ("written, the restart fails", "config:mirror", OTHER, failing_systemctl("restart"), "y\n", 1),
    ("written, docker info fails", "config:mirror", OTHER, failing_docker_info, "y\n", 1),
    ("written, no systemctl", "config:mirror", OTHER, no_systemctl, "y\n", 1),
    ("written, snap lists no Docker", "config:mirror", OTHER, snap_without_docker, "y\n", 0),
    ("written, a failing restart declined", "config:mirror", OTHER,
     failing_systemctl("restart"), "\n", 0),
    ("already first", "config:mirror", FIRST, None, "\n", 0),
    ("already first, the restart fails", "config:mirror", FIRST, failing_systemctl("restart"),
     "y\n", 1),
    ("moved first", "config:mirror", LATER, None, "y\n\n", 0),
    ("the move declined", "config:mirror", LATER, None, "n\n\n", 0),
    ("the move declined, the restart fails", "config:mirror", LATER,
     failing_systemctl("restart"), "n\ny\n", 1),
    ("the write fails", "config:mirror", OTHER, read_only_docker_directory, "\n", 1),
    ("unreadable, overwrite declined", "config:mirror", BROKEN, None, "\n", 1),
    ("unreadable, overwritten", "config:mirror", BROKEN, None, "y\n\n", 0),
    ("unreadable, overwritten, the restart fails", "config:mirror", BROKEN,
     failing_systemctl("restart"), "y\ny\n", 1),
    ("unreadable, the backup fails", "config:mirror", BROKEN, read_only_docker_directory,
     "y\n", 1),
    ("a directory, nothing to back up from", "config:mirror", None, file_is_a_directory, "y\n", 1),
    ("on Synology only a report", "config:mirror", FIRST, synology, "", 0),
    # remove:mirror
    ("removed, restart declined", "remove:mirror", FIRST, None, "\n", 0),
    ("removed, restart done", "remove:mirror", FIRST, None, "y\n", 0),
    ("removed, the restart fails", "remove:mirror", FIRST, failing_systemctl("restart"), "y\n", 1),
    ("removed, docker info fails", "remove:mirror", FIRST, failing_docker_info, "y\n", 1),
    ("nothing to remove", "remove:mirror", OTHER, None, "\n", 0),
    ("nothing to remove, the restart fails", "remove:mirror", OTHER,
     failing_systemctl("daemon-reload"), "y\n", 1),
    ("no list", "remove:mirror", NO_LIST, None, "", 0),
    ("no file", "remove:mirror", None, None, "", 0),
    ("the write fails", "remove:mirror", FIRST, read_only_docker_directory, "y\n", 1),
    ("unreadable", "remove:mirror", BROKEN, None, "", 1),
    ("a directory", "remove:mirror", None, file_is_a_directory, "", 1),
    ("on Synology only a report", "remove:mirror", FIRST, synology, "", 0),
]


@pytest.mark.parametrize(
    "command, before, change, answers, status",
    [case[1:] for case in CASES],
    ids=[f"{case[1]}: {case[0]}" for case in CASES],
)
def test_exit_status(host, command, before, change, answers, status):
    docker_host(host)
    if before is not None:
        host.write(DAEMON, before)
    if change is not None:
        change(host)
    result = host.zorvo(command, input=answers)
    assert result.returncode == status, result.stdout.decode()
