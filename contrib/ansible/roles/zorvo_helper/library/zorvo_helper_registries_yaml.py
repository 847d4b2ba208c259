#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Puts the Quelm mirrors and the account into k3s's or RKE2's registries.yaml, or takes them
out again."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_registries_yaml
short_description: Put the Quelm registry mirrors into k3s's or RKE2's registries.yaml
description:
  - The file is the one the node's service uses, C(/etc/rancher/k3s/registries.yaml) for the
    units C(k3s) and C(k3s-agent), C(/etc/rancher/rke2/registries.yaml) for C(rke2-server)
    and C(rke2-agent); with no unit active, the one whose directory exists.
  - C(mirrors.<upstream>.endpoint) gets C(https://<mirror host>) first for each upstream;
    everything else in the file is kept. With I(username) and I(password),
    C(configs."<mirror host>".auth) gets them for each of I(credential_hosts), and the file is
    made 0600.
  - A changed file is backed up first. YAML comments are not carried over into the new file;
    the backup keeps them.
  - The node's unit must be restarted to read the file; I(unit) names it.
  - Supports check mode and diff mode; credentials show as C(<redacted>).
requirements:
  - PyYAML on the managed host's Python (python3-yaml, python3-pyyaml or python3-PyYAML); the
    role installs it unless C(zorvo_helper_python_libraries) is false.
options:
  state:
    description: C(present) puts the mirrors in, C(absent) takes them and the account out.
    type: str
    choices: [present, absent]
    default: present
  mirrors:
    description: The service's mirror host for each upstream registry.
    type: dict
    required: true
  username:
    description: The service account.
    type: str
    default: ""
  password:
    description: Its password.
    type: str
    default: ""
  credential_hosts:
    description: The mirror hosts that get the account.
    type: list
    elements: str
    default: []
  restart:
    description: Whether the role's handler restarts the unit; only the notices say it.
    type: bool
    default: true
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
- name: Put the Quelm mirrors into registries.yaml
  zorvo_helper_registries_yaml:
    mirrors: "{{ zorvo_helper_mirror_hosts }}"
    username: "{{ zorvo_helper_account }}"
    password: "{{ zorvo_helper_password }}"
    credential_hosts: [docker.quelm.example, k8s.quelm.example]
  register: registries_yaml
  notify: zorvo_helper restart k3s
"""

RETURN = r"""
file:
  description: The node's registries.yaml.
  returned: success
  type: str
  sample: /etc/rancher/k3s/registries.yaml
kind:
  description: k3s or RKE2.
  returned: success
  type: str
unit:
  description: The active unit, to be restarted after a change; empty when none is active.
  returned: success
  type: str
  sample: k3s
files:
  description: The files made, rewritten or removed (predicted in check mode).
  returned: always
  type: list
  elements: str
backups:
  description: The backup made before the file was replaced.
  returned: always
  type: list
  elements: str
notices:
  description: What the administrator should know, one line each.
  returned: success
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.zorvo_helper_arguments import (
    check_host_names, credentials_of, require_library, restart_words, runtime_argument_spec)
from ansible.module_utils.zorvo_helper_files import carry_out, shown_problem
from ansible.module_utils.zorvo_helper_processes import Runner
from ansible.module_utils.zorvo_helper_k3s_config import (
    HAS_YAML, YAML_IMPORT_ERROR, YAML_LIBRARY, Refusal, plan)
from ansible.module_utils.zorvo_helper_trust import PathRefused


def main():
    module = AnsibleModule(argument_spec=runtime_argument_spec(
        True, restart=dict(type="bool", default=True)), supports_check_mode=True)
    p = module.params
    check_host_names(module)
    require_library(module, HAS_YAML, YAML_LIBRARY, "to read and write registries.yaml",
                    YAML_IMPORT_ERROR)
    secrets = [p["password"]]
    credentials = credentials_of(module)
    try:
        kind, path, unit, change, comments_go = plan(Runner(), p["mirrors"], credentials,
                                                     p["state"])
    except (Refusal, PathRefused) as error:
        module.fail_json(msg=shown_problem(error, secrets), changed=False, files=[], backups=[])
    result = carry_out(module, [change] if change else [], secrets)
    notices = []
    if result["changed"] and comments_go:
        notices.append("the comments of %s are not carried over; the backup%s keeps them"
                       % (path, (" " + result["backups"][0]) if result["backups"] else ""))
    if change is not None and change.changed and change.mode == 0o600 and credentials \
            and change.old_mode not in (None, 0o600):
        notices.append("%s is now 0600: it holds the account's password" % path)
    if result["changed"] and unit:
        notices.append("%s reads %s only when it starts: %s"
                       % (unit, path, restart_words(p["restart"], unit)))
    result.update(file=path, kind=kind, unit=unit or "",
                  notices=[shown_problem(n) for n in notices])
    module.exit_json(**result)


if __name__ == "__main__":
    main()
