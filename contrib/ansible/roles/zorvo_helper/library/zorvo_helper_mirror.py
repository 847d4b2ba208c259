#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Runs zorvo-helper's config:mirror or remove:mirror on the managed host and answers each of
its questions on standard input as it is asked.

Which questions come, and in which order, depends on the daemon file the program finds, so
the answers cannot be written into standard input up front: the overwrite question of an
unreadable file comes first where the restart question comes first on a good one, and they
need different answers. So the module answers the question the output stopped at:
  - overwrite a file that could not be read: no (the host fails; nothing is overwritten);
  - put the mirror first when it is further down: yes;
  - restart Docker: yes when the daemon file was written in this run and a restart is wanted,
    otherwise no, so an unchanged host is not restarted.
Any other question fails the host at once, the question shown. Whether the file was written
is told by the program's own lines, and the exit status decides whether the host failed.

In check mode the program is not run: the module reads the daemon file the program would find
and decides as the program does (mirror absent, further down, first; the file unreadable).
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_mirror
short_description: Put the Quelm mirror first in the Docker daemon file, or take it out
description:
  - Runs C(zorvo-helper config:mirror) (I(state=present)) or C(zorvo-helper remove:mirror)
    (I(state=absent)) and answers its questions on standard input.
  - Changed only when the program wrote the daemon file; failed when its exit status is not 0,
    or at once when it asks a question the module has no answer for.
  - On a Synology system the program only reports; the result is never changed.
  - In check mode the program is not run; the change is predicted from the daemon file.
    With C(--diff) the daemon file's text before and after is shown.
  - When the daemon file stays as it is and I(restart) is true, the running daemon is asked for
    its mirrors (C(docker info)) in the same call, since a daemon whose restart failed once keeps
    the mirrors it started with.
options:
  program:
    description: The zorvo-helper program on the host.
    type: path
    default: /usr/local/bin/zorvo-helper
  state:
    description: C(present) runs config:mirror, C(absent) runs remove:mirror.
    type: str
    choices: [present, absent]
    default: present
  restart:
    description: Restart Docker through the program after it changed the daemon file.
    type: bool
    default: true
  timeout:
    description: Seconds the whole run may take, restart included.
    type: int
    default: 600
  mirror_url:
    description: The service's Docker Hub mirror as the program writes it into registry-mirrors.
    type: str
    default: https://docker.quelm.example
attributes:
  check_mode:
    support: full
    description: Predicts exactly what a real run changes, and changes nothing.
  diff_mode:
    support: full
    description: Shows each file's text before and after, credentials redacted.
  platform:
    support: full
    platforms: linux
    description: Linux hosts, which it reads through /proc and systemd.
"""

EXAMPLES = r"""
- name: Put the mirror first, restarting Docker when the file changed
  zorvo_helper_mirror:
    state: present

- name: Take the mirror out again and leave Docker running as it is
  zorvo_helper_mirror:
    state: absent
    restart: false
"""

RETURN = r"""
cmd:
  description: The command run (also in check mode, where it is not run).
  returned: always
  type: str
  sample: /usr/local/bin/zorvo-helper config:mirror
rc:
  description: The program's exit status; absent in check mode and after a kill.
  returned: when the program ran to its end
  type: int
stdout:
  description: What the program printed, each answer after its question.
  returned: when the program ran
  type: str
path:
  description: The daemon file the program uses.
  returned: on Linux hosts
  type: str
  sample: /etc/docker/daemon.json
mirror:
  description: Where the mirror stands in registry-mirrors after the run (predicted in check
    mode) - absent, present (further down) or first.
  returned: on Linux hosts whose daemon file could be read
  type: str
  sample: first
unit:
  description: The Docker service's systemd unit (C(snap.docker.dockerd) for a snap).
  returned: always
  type: str
  sample: docker
scope:
  description: The systemd instance that runs the daemon and that the program restarts it
    through - C(system), or C(user) for a rootless daemon of the user the module runs as
    (C(systemctl --user)).
  returned: always
  type: str
  sample: system
synology:
  description: Whether the host is a Synology system, where the program only reports.
  returned: always
  type: bool
daemon_uses_mirror:
  description: Whether the running daemon lists the mirror; null when it does not answer.
  returned: on Linux hosts when the daemon file stayed as it is (also in check mode) and
    I(restart) is true
  type: bool
question:
  description: The question the module had no answer for.
  returned: on that failure
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.zorvo_helper_dialogue import (
    Answer, converse, dialogue_argument_spec, fail_unless_ended_well)
from ansible.module_utils.zorvo_helper_docker import (
    Unreadable, daemon_lookup, docker_unit, is_synology, mirror_state, predicted_daemon_settings,
    read_settings, running_daemon_mirrors, settings_text, shown_diff, shown_text,
)
from ansible.module_utils.zorvo_helper_processes import Runner

FORCE_QUESTION = u"是否继续强行配置，且覆盖原配置文件？，默认:n [y/n] "
FIRST_QUESTION = u"检测到【Quelm镜像】不在首位，是否设置为首位加速？，默认:y [y/n] "
RESTART_QUESTION = u"是否重新加载Docker配置文件（重启Docker）已便生效配置？，默认:n [y/n] "
# The line each command prints once it has the new file in hand; the restart question that
# follows it is asked only after a good write.
WRITTEN_LINE = {"present": u"配置完成", "absent": u"正在移除Quelm镜像配置..."}
COMMAND = {"present": "config:mirror", "absent": "remove:mirror"}


def has_line(output, line):
    return (u"\n" + line + u"\n") in (u"\n" + output)


def file_text(path):
    try:
        return read_settings(path)[1]
    except Unreadable:
        return None


def daemon_text(data):
    """The daemon file's text for a diff, ended by a newline the program does not write."""
    return "" if data is None else data.decode("utf-8", "surrogateescape") + "\n"


def ask_running_daemon(module, result, mirror_url, run):
    """Whether the running daemon follows a file that stays as it is: after a failed restart
    it still lists the mirrors it started with."""
    if result["changed"] or not module.params["restart"]:
        return
    listed = running_daemon_mirrors(run)
    result["daemon_uses_mirror"] = None if listed is None else mirror_url in listed


def check(module, result, state, mirror_url, path, run):
    """Predicts the run: changed exactly when the program would write the file."""
    result["path"] = path
    try:
        settings, data = read_settings(path)
    except Unreadable as error:
        # The program asks whether to overwrite the file, the module answers no, and the
        # program ends with status 1.
        module.fail_json(msg="%s cannot read %s (%s); nothing would be overwritten"
                         % (result["cmd"], path, shown_text(str(error))), **result)
    after = predicted_daemon_settings(settings, state, mirror_url)
    if after is not None and not path:
        # "--config-file=" names no file: the program reads nothing and fails to write.
        module.fail_json(msg="%s cannot write the daemon file: the daemon's --config-file "
                         "names none" % result["cmd"], **result)
    result["mirror"] = mirror_state(after if after is not None else settings, mirror_url)
    result["changed"] = after is not None
    if after is not None and module._diff:
        result["diff"] = shown_diff(path, daemon_text(data),
                                    daemon_text(settings_text(after).encode("utf-8")))
    ask_running_daemon(module, result, mirror_url, run)
    module.exit_json(**result)


def main():
    module = AnsibleModule(
        argument_spec=dialogue_argument_spec(
            state=dict(type="str", choices=["present", "absent"], default="present"),
            restart=dict(type="bool", default=True),
            mirror_url=dict(type="str", default="https://docker.quelm.example"),
        ),
        supports_check_mode=True,
    )
    program = module.params["program"]
    state = module.params["state"]
    mirror_url = module.params["mirror_url"]
    run = Runner()
    synology = is_synology(run)
    # The program only prints its report on a Synology system; elsewhere it restarts the
    # daemon through the systemd instance of the daemon whose file it uses.
    found = None if synology else daemon_lookup(run)
    scope = found.scope if found else "system"
    result = dict(cmd="%s %s" % (program, COMMAND[state]), changed=False,
                  unit=docker_unit(scope, run), scope=scope, synology=synology)
    if synology:
        if module.check_mode:
            module.exit_json(**result)
    elif module.check_mode:
        check(module, result, state, mirror_url, found.path, run)

    path = found.path if found else None
    before = file_text(path) if path else None
    wrote = []

    def answer_for(question, output):
        if question.endswith(FORCE_QUESTION):
            return Answer("n")
        if question.endswith(FIRST_QUESTION):
            return Answer("y")
        if question.endswith(RESTART_QUESTION):
            wrote.append(has_line(output, WRITTEN_LINE[state]))
            return Answer("y" if module.params["restart"] and wrote[-1] else "n")
        return None

    try:
        outcome = converse([program, COMMAND[state]], answer_for, module.params["timeout"])
    except OSError as error:
        module.fail_json(msg="cannot run %s: %s" % (program, error), **result)
    text = outcome.output.decode("utf-8", "replace")
    written = bool(wrote) and wrote[-1]
    result.update(rc=outcome.rc, changed=written, stdout=text, stdout_lines=text.splitlines())
    if path:
        result["path"] = path
        try:
            result["mirror"] = mirror_state(read_settings(path)[0], mirror_url)
        except Unreadable:
            pass
        if written and module._diff:
            result["diff"] = shown_diff(path, daemon_text(before), daemon_text(file_text(path)))
    fail_unless_ended_well(module, outcome, result["cmd"], module.params["timeout"], result)
    if not synology:
        ask_running_daemon(module, result, mirror_url, run)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
