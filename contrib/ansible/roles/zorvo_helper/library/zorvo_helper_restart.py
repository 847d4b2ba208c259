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

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.zorvo_helper_processes import Runner


def main():
    module = AnsibleModule(
        argument_spec=dict(
            unit=dict(type="str", required=True),
            daemon_reload=dict(type="bool", default=True),
            scope=dict(type="str", choices=["system", "user"], default="system"),
            timeout=dict(type="int", default=600),
        ),
        supports_check_mode=True,
    )
    systemctl = ["systemctl", "--user"] if module.params["scope"] == "user" else ["systemctl"]
    commands = [systemctl + ["daemon-reload"]] if module.params["daemon_reload"] else []
    commands.append(systemctl + ["restart", module.params["unit"]])
    run = Runner(module.params["timeout"])
    if not module.check_mode:
        for argv in commands:
            rc, out, err = run(argv)
            if rc != 0:
                ended = ("did not end within %d seconds" % module.params["timeout"]
                         if rc is None else "ended with status %d" % rc)
                module.fail_json(msg="%s %s" % (" ".join(argv), ended),
                                 commands=commands, rc=rc, stdout=out, stderr=err)
    module.exit_json(changed=True, commands=commands)


if __name__ == "__main__":
    main()
