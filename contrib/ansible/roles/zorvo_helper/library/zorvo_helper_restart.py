#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Restarts a service the way zorvo-helper's reload step does: systemd reloads its unit files,
then the unit is restarted, both through systemctl, of the system's systemd or, for a rootless
daemon, of the user's own (systemctl --user). The role's handlers use it, so that check mode
reports the restart a real run would make (and makes none)."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_restart
short_description: Reload systemd and restart one unit
description:
  - Runs C(systemctl daemon-reload), then C(systemctl restart UNIT); with I(scope=user),
    C(systemctl --user daemon-reload) and C(systemctl --user restart UNIT).
  - Always changed; in check mode nothing is run.
options:
  unit:
    description: The systemd unit to restart.
    type: str
    required: true
  daemon_reload:
    description: Have systemd reload its unit files first.
    type: bool
    default: true
  scope:
    description: The systemd instance of the unit - C(system), or C(user) for the service
      manager of the user the module runs as, which runs a rootless Docker daemon. That
      manager is reached as systemctl reaches it, through C(XDG_RUNTIME_DIR) of the module's
      environment.
    type: str
    choices: [system, user]
    default: system
  config:
    description: The unit's configuration file that changed in this run. When the restart
      fails, the file is put back as it was (I(previous), or removed when I(created)), the
      unit restarted once more, and the module fails with both outcomes.
    type: path
  previous:
    description: The copy of I(config) from before the change.
    type: path
  created:
    description: Whether I(config) did not exist before the change.
    type: bool
    default: false
  timeout:
    description: Seconds each systemctl command may take before it is ended and the module
      fails.
    type: int
    default: 600
attributes:
  check_mode:
    support: full
    description: In check mode nothing is run; the restart a real run would make is reported.
  diff_mode:
    support: none
    description: Changes no file, so shows no diff.
  platform:
    support: full
    platforms: linux
    description: Linux hosts, which it reads through /proc and systemd.
"""

EXAMPLES = r"""
- name: Restart Docker
  zorvo_helper_restart:
    unit: docker

- name: Restart containerd, putting its old config.toml back when it does not start
  zorvo_helper_restart:
    unit: containerd
    daemon_reload: false
    config: /etc/containerd/config.toml
    previous: /etc/containerd/config.toml.2026-01-05@03:58:00~

- name: Restart the user's rootless Docker daemon
  zorvo_helper_restart:
    unit: docker
    scope: user
"""

RETURN = r"""
commands:
  description: The commands run (to be run, in check mode), each an argument list.
  returned: always
  type: list
  elements: list
  sample: [[systemctl, daemon-reload], [systemctl, restart, docker]]
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.zorvo_helper_files import safe_path, shown_problem, write_atomically
from ansible.module_utils.zorvo_helper_processes import Runner


def _outcome(argv, rc, out, err, timeout):
    if rc is None:
        return "%s did not end within %d seconds" % (" ".join(argv), timeout)
    said = (err or out).strip()
    return "%s ended with status %d%s" % (" ".join(argv), rc, (": " + said[-500:]) if said else "")


def put_back(config, previous, created):
    """The configuration file as it was before this run: the copy's content and mode, or no
    file. Gives what was done, for the message."""
    path = safe_path(config)
    if created:
        os.unlink(path)
        return "%s, which this run made, was removed" % config
    with open(safe_path(previous), "rb") as f:
        data = f.read()
        mode = os.fstat(f.fileno()).st_mode & 0o7777
    write_atomically(path, data, mode)
    return "%s was put back as it was before this run (from %s)" % (config, previous)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            unit=dict(type="str", required=True),
            daemon_reload=dict(type="bool", default=True),
            scope=dict(type="str", choices=["system", "user"], default="system"),
            config=dict(type="path"),
            previous=dict(type="path"),
            created=dict(type="bool", default=False),
            timeout=dict(type="int", default=600),
        ),
        supports_check_mode=True,
    )
    p = module.params
    systemctl = ["systemctl", "--user"] if p["scope"] == "user" else ["systemctl"]
    commands = [systemctl + ["daemon-reload"]] if p["daemon_reload"] else []
    restart = systemctl + ["restart", p["unit"]]
    commands.append(restart)
    run = Runner(p["timeout"])
    if module.check_mode:
        module.exit_json(changed=True, commands=commands)
    for argv in commands:
        rc, out, err = run(argv)
        if rc == 0:
            continue
        failed = _outcome(argv, rc, out, err, p["timeout"])
        if argv is not restart or not p["config"] or not (p["previous"] or p["created"]):
            module.fail_json(msg=failed, commands=commands, rc=rc, stdout=out, stderr=err)
        # The unit does not come up with the file this run wrote: the one before it goes back.
        try:
            done = put_back(p["config"], p["previous"], p["created"])
        except (IOError, OSError, ValueError) as error:
            module.fail_json(msg=shown_problem("%s; %s could not be put back: %s"
                                               % (failed, p["config"], error)),
                             commands=commands, rc=rc)
        commands.append(restart)
        again, out2, err2 = run(restart)
        second = ("%s restarted with it" % p["unit"] if again == 0
                  else "restarted with it too, " + _outcome(restart, again, out2, err2,
                                                            p["timeout"]))
        module.fail_json(msg=shown_problem("%s; %s; %s" % (failed, done, second)),
                         commands=commands, rc=rc, restored=True, rc_after_restore=again)
    module.exit_json(changed=True, commands=commands)


if __name__ == "__main__":
    main()
