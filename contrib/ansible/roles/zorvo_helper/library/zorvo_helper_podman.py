#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Puts the Quelm mirrors into a drop-in of /etc/containers/registries.conf.d for Podman,
CRI-O and Buildah, or takes it out again."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_podman
short_description: Put the Quelm registry mirrors into a registries.conf.d drop-in
description:
  - Writes the role's own drop-in C(/etc/containers/registries.conf.d/NN-zorvo-helper.conf)
    (containers-registries.conf v2), with one C([[registry]]) per upstream, C(prefix) the upstream,
    and first in its C([[registry.mirror]]) the bare mirror host (a scheme there makes Podman
    drop the whole file).
  - Where C(registries.conf) or an earlier drop-in has a table for the same prefix, its
    C(location), C(insecure), C(blocked), C(mirror-by-digest-only) and its mirrors (after the
    service's) are carried into the role's table, and NN is chosen so that the role's drop-in
    comes after every drop-in with such a table, being then the one in force.
  - A v1 C(registries.conf) fails the host before anything changes.
  - Credentials are not written here; Podman finds them under the mirror host in C(auth.json),
    then in Docker's C(config.json), which the role's account step writes.
  - Supports check mode and diff mode.
requirements:
  - On Python before 3.11, tomli on the managed host's Python (python3-tomli); the role installs
    it unless C(zorvo_helper_python_libraries) is false.
options:
  state:
    description: C(present) writes the drop-in, C(absent) removes it.
    type: str
    choices: [present, absent]
    default: present
  mirrors:
    description: The service's mirror host for each upstream registry.
    type: dict
    required: true
  order:
    description: The smallest NN the drop-in's name may take.
    type: int
    default: 50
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
- name: Put the Quelm mirrors into Podman's registries
  zorvo_helper_podman:
    mirrors: "{{ zorvo_helper_mirror_hosts }}"
  register: podman_mirrors
  notify: [zorvo_helper reload crio, zorvo_helper restart podman.service]
"""

RETURN = r"""
file:
  description: The role's drop-in (none after absent).
  returned: success
  type: str
  sample: /etc/containers/registries.conf.d/50-zorvo-helper.conf
files:
  description: The files made, rewritten or removed (predicted in check mode).
  returned: always
  type: list
  elements: str
crio_active:
  description: Whether CRI-O runs, so that it is reloaded to read the change.
  returned: success
  type: bool
podman_service_active:
  description: Whether podman.service runs, so that it is restarted to read the change.
  returned: success
  type: bool
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.zorvo_helper_arguments import (
    check_host_names, require_library, runtime_argument_spec)
from ansible.module_utils.zorvo_helper_files import carry_out, shown_problem
from ansible.module_utils.zorvo_helper_podman_config import Refusal, plan, service_states
from ansible.module_utils.zorvo_helper_processes import Runner
from ansible.module_utils import zorvo_helper_toml as toml
from ansible.module_utils.zorvo_helper_toml import TomlError
from ansible.module_utils.zorvo_helper_trust import PathRefused


def main():
    module = AnsibleModule(
        argument_spec=runtime_argument_spec(False, order=dict(type="int", default=50)),
        supports_check_mode=True,
    )
    p = module.params
    check_host_names(module)
    require_library(module, toml.HAS_PARSER, toml.TOML_LIBRARY,
                    "to read registries.conf on Python before 3.11", toml.TOML_IMPORT_ERROR)
    if not 0 <= p["order"] <= 99:
        module.fail_json(msg="order is a number from 0 to 99, not %d" % p["order"])
    try:
        path, changes = plan(p["mirrors"], p["state"], p["order"])
    except (Refusal, TomlError, PathRefused) as error:
        module.fail_json(msg=shown_problem(error), changed=False, files=[])
    result = carry_out(module, changes)
    crio, podman_service = service_states(Runner())
    result.update(file=path, crio_active=crio, podman_service_active=podman_service)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
