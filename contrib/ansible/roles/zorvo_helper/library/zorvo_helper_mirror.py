#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Runs zorvo-helper's config:mirror or remove:mirror on the managed host and answers each of
its questions on standard input as it is asked.

Which questions come, and in which order, depends on the daemon file the program finds, so
the answers cannot be written into standard input up front: the overwrite question of an
unreadable file comes first where the restart question comes first on a good one, and they
need different answers. So the module reads the program's output and answers the question
whose text the output ends with:
  - overwrite a file that could not be read: no (the host fails; nothing is overwritten);
  - put the mirror first when it is further down: yes;
  - restart Docker: yes when the daemon file was written in this run and a restart is wanted,
    otherwise no, so an unchanged host is not restarted.
Whether the file was written is told by the program's own lines, and the exit status decides
whether the host failed.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_mirror
short_description: Put the Quelm mirror first in the Docker daemon file, or take it out
description:
  - Runs C(zorvo-helper config:mirror) (I(state=present)) or C(zorvo-helper remove:mirror)
    (I(state=absent)) and answers its questions on standard input.
  - Changed only when the program wrote the daemon file; failed when its exit status is not 0.
  - On a Synology system the program only reports; the result is never changed.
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
"""

import os
import select
import subprocess
import time

from ansible.module_utils.basic import AnsibleModule

FORCE_QUESTION = u"是否继续强行配置，且覆盖原配置文件？，默认:n [y/n] ".encode("utf-8")
FIRST_QUESTION = u"检测到【Quelm镜像】不在首位，是否设置为首位加速？，默认:y [y/n] ".encode("utf-8")
RESTART_QUESTION = u"是否重新加载Docker配置文件（重启Docker）已便生效配置？，默认:n [y/n] ".encode(
    "utf-8"
)
# The line each command prints once it has the new file in hand; the restart question that
# follows it is asked only after a good write.
WRITTEN_LINE = {
    "present": u"配置完成".encode("utf-8"),
    "absent": u"正在移除Quelm镜像配置...".encode("utf-8"),
}
COMMAND = {"present": "config:mirror", "absent": "remove:mirror"}


def has_line(output, line):
    return (b"\n" + line + b"\n") in (b"\n" + output)


def run(program, state, restart, timeout):
    """Gives (exit status or None after the time ran out, output, whether the file was written)."""
    env = dict(os.environ)
    # Plain text whatever the session's terminal variables say: the questions are matched by
    # their words.
    env["NO_COLOR"] = "1"
    env.pop("FORCE_COLOR", None)
    child = subprocess.Popen(
        [program, COMMAND[state]],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        env=env,
    )
    output = b""  # what the program wrote, with each answer after its question as typed
    answered_up_to = 0
    written = False
    deadline = time.monotonic() + timeout
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            child.kill()
            child.wait()
            return None, output, written
        ready, _, _ = select.select([child.stdout], [], [], remaining)
        if not ready:
            continue
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk:
            break
        output += chunk
        unanswered = output[answered_up_to:]
        if unanswered.endswith(FORCE_QUESTION):
            answer = b"n"
        elif unanswered.endswith(FIRST_QUESTION):
            answer = b"y"
        elif unanswered.endswith(RESTART_QUESTION):
            written = has_line(output, WRITTEN_LINE[state])
            answer = b"y" if restart and written else b"n"
        else:
            continue
        output += answer + b"\n"
        answered_up_to = len(output)
        try:
            child.stdin.write(answer + b"\n")
            child.stdin.flush()
        except (IOError, OSError):
            pass  # it ended; its status tells
    try:
        child.stdin.close()
    except (IOError, OSError):
        pass
    return child.wait(), output, written


def main():
    module = AnsibleModule(
        argument_spec=dict(
            program=dict(type="path", default="/usr/local/bin/zorvo-helper"),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            restart=dict(type="bool", default=True),
            timeout=dict(type="int", default=600),
        ),
        supports_check_mode=False,
    )
    program = module.params["program"]
    state = module.params["state"]
    command = "%s %s" % (program, COMMAND[state])
    try:
        rc, output, written = run(program, state, module.params["restart"],
                                  module.params["timeout"])
    except OSError as error:
        module.fail_json(msg="cannot run %s: %s" % (program, error), cmd=command)
    text = output.decode("utf-8", "replace")
    result = dict(cmd=command, rc=rc, changed=written, stdout=text,
                  stdout_lines=text.splitlines())
    if rc is None:
        module.fail_json(
            msg="%s asked a question this module has no answer for, or did not end within %d s"
            % (command, module.params["timeout"]),
            **result
        )
    if rc != 0:
        module.fail_json(msg="%s ended with status %d" % (command, rc), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
