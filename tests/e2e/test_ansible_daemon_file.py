"""The role's own reading of a Docker daemon file, against the program's: the prediction of
check mode is what the program writes, what the program cannot read the prediction cannot
either, the daemon file, the Synology test and a rootless daemon's file and restart are found
where the program finds them, and text from the daemon file is shown as the program shows it."""

from __future__ import annotations

import json

import pytest

from ansible_controller import (
    A, BROKEN, HOST_ROLE, ROLE, ROLE_IMPORT, play_on_host, role_docker_module, role_on_host,
)
from mirror_fixtures import (
    DAEMON, MIRROR, RELOAD_DECLINED, TIMES_LOG, daemon_text, docker_host, fake_docker_tools,
    fake_ps, path_line, process_line, start_processes,
)
from test_rootless_docker import (
    DAEMONS as ROOTLESS_DAEMONS, HOME as ROOTLESS_HOME, ROOTLESSKIT, USER_DECLINED, as_user,
    users_file, USER as ROOTLESS_USER,
)
from throwaway_host import CALLS_LOG, ZORVO, chown


B = "https://b.example"
# Numbers, escapes and nesting whose written form the program decides.
ODD_VALUES = (
    '{"registry-mirrors": ["%s", "%s", "%s", "%s", 7], "n": 1.0, "big": 12345678901234567890,'
    ' "e": 1E21, "tiny": 0.0000001, "neg": -2.50, "s": "<a&b>\\u2028\\u00e9\\t\\u0001",'
    ' "nested": {"z": [true, null, {}], "a": []}, "dup": 1, "dup": 2}' % (A, MIRROR, B, MIRROR)
)
DAEMON_FILES = {
    "odd values": ODD_VALUES,
    "mirror first": '{"registry-mirrors": ["%s", "%s"], "debug": true}' % (MIRROR, A),
    "mirror alone": '{"registry-mirrors": ["%s"]}' % MIRROR,
    "no list": '{"log-level": "debug"}',
    "a string": '{"registry-mirrors": "%s"}' % MIRROR,
    "null": "null",
    "missing": None,
}


@pytest.mark.parametrize("state", ["present", "absent"])
@pytest.mark.parametrize("name", DAEMON_FILES)
def test_the_prediction_is_what_the_program_writes(host, state, name):
    docker = role_docker_module()
    docker_host(host)
    text = DAEMON_FILES[name]
    if text is not None:
        host.write(DAEMON, text)
    settings = docker.parse_settings(text.encode()) if text is not None else {}
    predicted = docker.predicted_daemon_settings(settings, state, MIRROR)
    # Enter takes each question's default: put the mirror first, do not restart.
    done = host.zorvo("config:mirror" if state == "present" else "remove:mirror", input="\n\n")
    assert done.returncode == 0, done.stdout.decode()
    if predicted is None:
        assert host.text(DAEMON) == text
    else:
        assert host.text(DAEMON) == docker.settings_text(predicted)


UNREADABLE = {
    "trailing comma": BROKEN,
    "empty": "",
    "not a number": '{"n": NaN}',
    "a list": "[]",
    "a string": '"x"',
    "two values": "{} {}",
    "single quotes": "{'a': 1}",
    "a control character": '{"a": "\x01"}',
    "a directory": None,
    "a link to another user's file": None,
}
READS = (
    ROLE_IMPORT + "\n"
    "try:\n    d.read_settings(sys.argv[2]); print('read')\n"
    "except d.Unreadable as e:\n    print('unreadable')\n"
)


def role_reads(host, path: str) -> str:
    """What the role's module makes of a daemon file, inside the host."""
    done = host.run(["/usr/bin/python3", "-c", READS, str(ROLE / "module_utils"), path])
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode().strip()


@pytest.mark.parametrize("name", UNREADABLE)
def test_what_the_program_cannot_read_the_prediction_cannot_either(host, name):
    docker_host(host)
    text = UNREADABLE[name]
    if name == "a directory":
        host.mkdir(DAEMON)
    elif name.startswith("a link"):
        # /tmp is sticky and everyone's: a file there of another user's is theirs to swap.
        host.write("/tmp/daemon.json", '{"registry-mirrors": []}')
        chown(host, "/tmp/daemon.json", 1000)
        host.symlink(DAEMON, "/tmp/daemon.json")
    else:
        host.write(DAEMON, text)
    assert role_reads(host, DAEMON) == "unreadable"
    # Enter declines the forced overwrite.
    done = host.zorvo("config:mirror", input="\n")
    assert done.returncode == 1, done.stdout.decode()
    assert "配置文件" in done.stdout.decode() and "失败" in done.stdout.decode()
    assert role_reads(host, DAEMON) == "unreadable"


def test_a_file_the_program_reads_the_prediction_reads(host):
    docker_host(host)
    host.write("/srv/docker/daemon.json", '{"registry-mirrors": []}')
    host.symlink(DAEMON, "/srv/docker/daemon.json")
    assert role_reads(host, DAEMON) == "read"
    assert host.zorvo("config:mirror", input="\n\n").returncode == 0


# (the daemon's line in `ps aux`, the command line it runs under when that is another, the file)
@pytest.mark.parametrize("daemon, runs_as, path", [
    ("/usr/sbin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock", None, DAEMON),
    ("/usr/bin/dockerd --config-file=/srv/docker/daemon.json", None, "/srv/docker/daemon.json"),
    ("/usr/bin/dockerd --config-file /srv/two/daemon.json", None, "/srv/two/daemon.json"),
    ("dockerd --config-file=/srv/a.json --config-file=/srv/b.json", None, "/srv/b.json"),
    ("/usr/bin/cri-dockerd --config-file=/srv/cri.json", None, DAEMON),
    ("/usr/sbin/dockerd -H=unix:///var/run/docker.sock", None, DAEMON),
    # The line is not the process's word: its id may have passed to another daemon since.
    ("/usr/bin/dockerd --config-file=/srv/listed.json",
     "/usr/bin/dockerd --config-file=/srv/own.json", DAEMON),
    ("/usr/bin/dockerd --config-file=/srv/listed.json", "/usr/bin/dockerd", DAEMON),
    ("/usr/bin/dockerd --config-file /srv/same.json",
     "/usr/sbin/dockerd --config-file=/srv/same.json -D", "/srv/same.json"),
    (None, None, DAEMON),
], ids=["the default", "--config-file=", "--config-file and the path", "the last of two",
        "cri-dockerd", "-H=", "the process names another file", "the process names none",
        "the process names the same file in the other form", "no daemon"])
def test_the_daemon_file_is_found_where_the_program_finds_it(host, daemon, runs_as, path):
    fake_ps(host, process_line(daemon) if daemon else None, runs_as=runs_as)
    fake_docker_tools(host)
    assert role_looks_up(host) == (path, "system")
    shown = host.zorvo("config:mirror", input="\n\n").stdout.decode()
    assert f"配置文件路径： {path}\n" in shown
    assert RELOAD_DECLINED in shown


LOOKS_UP = (
    ROLE_IMPORT + "\n"
    "print('\\n'.join(d.daemon_lookup()))\n"
)


def role_looks_up(host, uid: int = 0) -> tuple[str, str]:
    """The daemon file and systemd scope the role's module finds, run inside the host by the
    user given, as a play run by that user runs it."""
    role = role_on_host(host)
    done = host.run(["/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                     "--", "/usr/bin/python3", "-c", LOOKS_UP, f"{role}/module_utils"])
    assert done.returncode == 0, done.stderr.decode()
    path, scope = done.stdout.decode().split("\n")[:2]
    return path, scope


SYNOSERVICE = "/usr/syno/sbin/synoservice --boot"


@pytest.mark.parametrize("marker, processes, synology", [
    (True, [], True),
    (False, [(0, "/", SYNOSERVICE)], True),
    (False, [(1000, "/", SYNOSERVICE)], False),
    (False, [(0, "/", "/usr/bin/tail -f /tmp/synoservice.log")], False),
    (False, [(1000, "/", SYNOSERVICE), (0, "/", "/usr/bin/sleep")], False),
    (False, [], False),
], ids=["a marker file", "root's synoservice", "uid 1000's synoservice",
        "root's program that only mentions it", "uid 1000's line, then root's sleep", "neither"])
def test_the_host_is_a_synology_where_the_program_says_so(host, marker, processes, synology):
    docker_host(host)
    fake_ps(host, ef=None)
    if marker:
        host.write("/etc/synoinfo.conf", "")
    host.hook("setup.sh", start_processes(processes))
    done = host.run(["/usr/bin/python3", "-c",
                     ROLE_IMPORT + "; print(d.is_synology())", str(ROLE / "module_utils")])
    assert done.stdout.decode() == f"{synology}\n", done.stderr.decode()
    shown = host.zorvo("remove:mirror", input="\n").stdout.decode()
    assert shown.startswith("群晖系统内核：") == synology, shown


@pytest.mark.parametrize(
    "command_line, environment, path", [d[1:] for d in ROOTLESS_DAEMONS],
    ids=[d[0] for d in ROOTLESS_DAEMONS],
)
def test_a_rootless_daemons_file_and_restart_are_found_where_the_program_finds_them(
        host, command_line, environment, path):
    """Run by the daemon's own user, the role finds the file the program edits and restarts
    through the user's systemd; run by root beside it, the system's as before."""
    fake_docker_tools(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": [A]}))
    users_file(host, path)
    host.hook("setup.sh", start_processes([(ROOTLESS_USER, ROOTLESS_HOME, command_line,
                                            environment)]))
    assert role_looks_up(host, ROOTLESS_USER) == (path, "user")
    shown = as_user(host, "config:mirror", "\n").stdout.decode()
    assert shown.startswith(path_line(path)) and shown.endswith(USER_DECLINED), shown
    assert role_looks_up(host) == (DAEMON, "system")
    assert host.zorvo("config:mirror", input="\n").stdout.decode().startswith(path_line())


def mirror_play(result_file: str) -> str:
    """The mirror step in check mode, its result written to the file, then the role's own
    handler notified, as the role notifies it when the running daemon does not follow its
    file."""
    return f"""\
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - zorvo_helper_mirror:
        program: {ZORVO}
      check_mode: true
      register: zorvo_helper_mirror_run
    - copy:
        content: "{{{{ zorvo_helper_mirror_run | to_json }}}}"
        dest: {result_file}
      check_mode: false
    - debug:
        msg: the running daemon does not follow its file
      changed_when: true
      notify: zorvo_helper restart docker
  handlers:
    - import_tasks: {HOST_ROLE}/handlers/main.yml
"""


def test_the_roles_handler_restarts_a_rootless_daemon_as_the_program_does(host):
    path = ROOTLESS_HOME + "/.config/docker/daemon.json"
    fake_docker_tools(host)
    for log in (CALLS_LOG, TIMES_LOG):
        host.write(log, "", mode=0o666)
    users_file(host, path)
    host.hook("setup.sh", start_processes([(ROOTLESS_USER, ROOTLESS_HOME, "dockerd",
                                            ROOTLESSKIT)]))
    done = play_on_host(host, mirror_play(ROOTLESS_HOME + "/result.json"), uid=ROOTLESS_USER,
                        home=ROOTLESS_HOME)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    result = json.loads(host.text(ROOTLESS_HOME + "/result.json"))
    assert (result["path"], result["unit"], result["scope"]) == (path, "docker", "user")
    assert result["changed"] and result["mirror"] == "first"
    handler = [call for call in host.calls() if call[0] == "systemctl"]
    host.write(CALLS_LOG, "", mode=0o666)
    as_user(host, "config:mirror", "y\n")
    assert handler == [call for call in host.calls() if call[0] == "systemctl"] == [
        ["systemctl", "--user", "daemon-reload"], ["systemctl", "--user", "restart", "docker"]]


# Programs that never end, one for each way a module starts a program: the restart's
# systemctl and the program's dialogue (the readers' limit, a minute, is the unit tests').
ENDLESS_RUNS = {
    "the restart's systemctl": (
        "systemctl", "zorvo_helper_restart:\n        unit: docker\n        timeout: 2",
        "systemctl daemon-reload did not end within 2 seconds"),
    "the mirror command's dialogue": (
        None, "zorvo_helper_mirror:\n        program: {endless}\n        timeout: 2",
        "did not end within 2 s"),
}
ENDLESS_PLAY = """\
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - {task}
"""


@pytest.mark.parametrize("fake, task, message", ENDLESS_RUNS.values(), ids=ENDLESS_RUNS.keys())
def test_a_program_that_never_ends_is_ended_at_the_modules_limit(host, fake, task, message):
    endless = "/opt/zorvo-test/endless"
    host.write(endless, "#!/bin/sh\nsleep 1000 &\nwhile :; do sleep 1; done\n", mode=0o755)
    docker_host(host)
    if fake:
        host.fake(fake, "sleep 1000 & while :; do sleep 1; done")
    done = play_on_host(host, ENDLESS_PLAY.format(task=task.format(endless=endless)))
    output = done.stdout.decode() + done.stderr.decode()
    assert done.returncode != 0, output
    assert message in output, output


def shown_entries() -> list[str]:
    """Mirror entries with characters a terminal would obey or that change how text reads,
    beside ordinary ones: each format character and default ignorable range's ends and
    neighbours, and every character Python's own Unicode data takes as a format character."""
    import sys
    import unicodedata

    docker = role_docker_module()
    ranges = docker.FORMAT_CHARACTERS + docker.DEFAULT_IGNORABLE
    edges = "".join(chr(c) for first, last in ranges for c in (first - 1, first, last, last + 1))
    formats = "".join(chr(c) for c in range(0x80, sys.maxunicode + 1)
                      if unicodedata.category(chr(c)) == "Cf")
    return [
        "https://reordered.example/\u202eexe.txt\u202c", "zero\u200bwidth\ufeff\u2060",
        "c1 \u0085\u009b31m del \x7f esc \x1b[2J", "tags \U000e0001\U000e0041\U000e007f",
        "lines \u2028\u2029 marks \u061c\u00ad", "中文 \u00a0é ok", edges, formats,
    ]


def test_text_from_the_daemon_file_is_shown_as_the_program_shows_it(host):
    """The program shows the file's entries escaped; the role's diff of the same file shows
    them as the program does, never as the terminal would take them."""
    docker = role_docker_module()
    entries = shown_entries()
    docker_host(host)
    text = json.dumps({"registry-mirrors": entries}, ensure_ascii=False)
    host.write(DAEMON, text)
    shown = host.zorvo("remove:mirror", input="\n").stdout.decode()
    assert "\n[" + " ".join(docker.shown_text(entry) for entry in entries) + "]\n" in shown
    # In check mode the handler runs nothing.
    done = play_on_host(host, mirror_play("/opt/zorvo-test/result.json"), "--check", "--diff")
    output = done.stdout.decode()
    assert done.returncode == 0, output + done.stderr.decode()
    diff = json.loads(host.text("/opt/zorvo-test/result.json"))["diff"]
    assert diff["before"] == docker.shown_text(text) + "\n"
    assert not any(docker.shown_text(c) != c for c in output + diff["after"] if c != "\n")
