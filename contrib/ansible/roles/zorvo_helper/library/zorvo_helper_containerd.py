#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Puts the Quelm mirrors into containerd's hosts directory, one hosts.toml per upstream
registry, sets config_path where this containerd needs it, and gives the CRI plugin the
account for each mirror host; or takes all of it out again."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_containerd
short_description: Put the Quelm registry mirrors into containerd's hosts.toml files
description:
  - Finds the configuration file of the running C(containerd) (its C(--config) / C(-c)), else
    C(/etc/containerd/config.toml). Its schema version picks the CRI plugin's registry table
    (C(version = 2) C(plugins."io.containerd.grpc.v1.cri".registry), C(version = 3)
    C(plugins."io.containerd.cri.v1.images".registry)); version 1 is refused.
  - The hosts directory is the first entry of C(config_path). Without one, containerd 2.2 and
    later read C(/etc/containerd/certs.d) and nothing is changed; older ones get
    C(config_path = "/etc/containerd/certs.d"), added to the file's text with the rest of the
    file kept byte for byte, checked by parsing and by C(containerd config dump) before it
    replaces the file, after a backup.
  - A non-empty legacy C(mirrors) table fails the host before anything changes.
  - For each upstream, C(<hosts directory>/<upstream>/hosts.toml) names the mirror as its first
    host with C(capabilities = ["pull", "resolve"]). A file of the role's own is rewritten; in
    someone else's the mirror's table is put before the first host table.
  - With I(username) and I(password), C(registry.configs."<mirror host>".auth) of the same
    registry table gets them for each of I(credential_hosts), and C(config.toml) is made 0600.
  - Refused on k3s and RKE2 nodes, which write containerd's files themselves.
  - Supports check mode and diff mode; credentials show as C(<redacted>).
requirements:
  - On Python before 3.11, tomli on the managed host's Python (python3-tomli); the role installs
    it unless C(zorvo_helper_python_libraries) is false.
options:
  state:
    description: C(present) puts the mirrors in, C(absent) takes out what the role put in.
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
  config:
    description: containerd's configuration file, when it is not the one the running
      containerd names or C(/etc/containerd/config.toml).
    type: path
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
- name: Put the Quelm mirrors into containerd
  zorvo_helper_containerd:
    mirrors: "{{ zorvo_helper_mirror_hosts }}"
    username: "{{ zorvo_helper_account }}"
    password: "{{ zorvo_helper_password }}"
    credential_hosts: [docker.quelm.example, k8s.quelm.example]
  notify: zorvo_helper restart containerd

- name: Take them out again
  zorvo_helper_containerd:
    state: absent
    mirrors: "{{ zorvo_helper_mirror_hosts }}"
"""

RETURN = r"""
config:
  description: The configuration file of the host's containerd.
  returned: success
  type: str
  sample: /etc/containerd/config.toml
hosts_dir:
  description: Its hosts directory.
  returned: success
  type: str
  sample: /etc/containerd/certs.d
restart:
  description: Whether config.toml changed, so that containerd must be restarted to read it.
  returned: success
  type: bool
stale:
  description: Whether config.toml is unchanged but the running containerd started before it
    last changed (a restart that failed or never came), so that it must be restarted too.
  returned: success
  type: bool
files:
  description: The files made, rewritten or removed (predicted in check mode).
  returned: always
  type: list
  elements: str
backups:
  description: The backups made of config.toml before it was replaced.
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
    check_host_names, credentials_of, require_library, runtime_argument_spec)
from ansible.module_utils.zorvo_helper_containerd_config import Refusal, plan
from ansible.module_utils.zorvo_helper_files import carry_out, shown_problem
from ansible.module_utils.zorvo_helper_processes import Runner, started_before_change
from ansible.module_utils import zorvo_helper_toml as toml
from ansible.module_utils.zorvo_helper_toml import TomlError
from ansible.module_utils.zorvo_helper_trust import PathRefused


def main():
    module = AnsibleModule(
        argument_spec=runtime_argument_spec(True, config=dict(type="path")),
        supports_check_mode=True,
    )
    p = module.params
    check_host_names(module)
    require_library(module, toml.HAS_PARSER, toml.TOML_LIBRARY,
                    "to read containerd's TOML on Python before 3.11", toml.TOML_IMPORT_ERROR)
    secrets = [p["password"]]
    credentials = credentials_of(module)

    try:
        setup, changes, kept = plan(Runner(), p["mirrors"], credentials, p["state"], p["config"])
    except (Refusal, TomlError, PathRefused) as error:
        module.fail_json(msg=shown_problem(error, secrets), changed=False, files=[], backups=[])
    result = carry_out(module, changes, secrets)
    config_change = next((c for c in changes if c.path == setup.path and c.changed), None)
    config_changed = config_change is not None and config_change.old != config_change.new
    notices = []
    if config_change and credentials and config_change.old_mode not in (None, 0o600):
        notices.append("%s is now 0600: it holds the account's password" % setup.path)
    if kept:
        notices.append("config_path stays in %s: other hosts.toml files in %s rely on it"
                       % (setup.path, setup.hosts_dir))
    if config_changed:
        notices.append("containerd reads %s only when it starts: it is restarted" % setup.path)
    stale = not config_changed and started_before_change(setup.process, setup.path)
    if stale:
        notices.append("the running containerd started before %s last changed: it is "
                       "restarted" % setup.path)
    # The hosts directory is config_path's text: shown escaped, as every file's text.
    result.update(config=setup.path, hosts_dir=setup.hosts_dir, restart=config_changed,
                  stale=stale, notices=[shown_problem(n) for n in notices])
    module.exit_json(**result)


if __name__ == "__main__":
    main()
