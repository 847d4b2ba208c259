#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Puts the Quelm mirrors into containerd's hosts directory, one hosts.toml per upstream
registry, with the account in the mirror host's header table, and sets config_path where this
containerd needs it; or takes all of it out again."""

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
  - With I(username) and I(password), the mirror's table of each of I(credential_hosts) gets a
    C(header) table with C(Authorization = "Basic ...") of the account, which the CRI plugin and
    C(ctr) send alike; such a hosts.toml is 0600. The C(registry.configs."<mirror host>".auth)
    entries that earlier versions of the role wrote into C(config.toml) are taken out.
  - C(absent) gives C(config.toml) back as it was where nothing else changed it, the line the
    role's C(config_path) replaced and the C(version) line it added included.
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
  restart:
    description: Whether the role's handler restarts containerd; only the notices say it.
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
    last changed, or no containerd runs and its unit failed (a restart that failed or never
    came), so that it must be restarted too.
  returned: success
  type: bool
previous:
  description: The backup of config.toml as it was before this run changed it, which the
    restart puts back when containerd does not start with the new file; empty otherwise.
  returned: success
  type: str
created:
  description: Whether this run made config.toml, so that a failed restart removes it again.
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
    check_host_names, credentials_of, require_library, restart_words, runtime_argument_spec)
from ansible.module_utils.zorvo_helper_containerd_config import Refusal, basic_header, plan
from ansible.module_utils.zorvo_helper_files import carry_out, shown_problem
from ansible.module_utils.zorvo_helper_processes import Runner, started_before_change, unit_state
from ansible.module_utils import zorvo_helper_toml as toml
from ansible.module_utils.zorvo_helper_toml import TomlError
from ansible.module_utils.zorvo_helper_trust import PathRefused


def restart_notices(setup, config_changed, restart, run):
    """(whether containerd must be restarted though config.toml did not change in this run,
    the lines that say what is and is not restarted)."""
    will = restart_words(restart, "containerd")
    if config_changed:
        return False, ["containerd reads %s only when it starts: %s" % (setup.path, will)]
    if setup.process is not None:
        if started_before_change(setup.process, setup.path):
            return True, ["the running containerd started before %s last changed: %s"
                          % (setup.path, will)]
        return False, []
    # No containerd runs. A unit that failed (or keeps trying) was left so by a restart that
    # did not come through; one that was stopped on purpose is left stopped.
    state = unit_state(run, "containerd")
    if state in ("active", "inactive", None):
        return False, ["containerd is not running: it is not started; it reads %s when it "
                       "starts" % setup.path]
    return True, ["containerd is not running (its unit is %s): %s" % (state, will)]


def main():
    module = AnsibleModule(
        argument_spec=runtime_argument_spec(True, config=dict(type="path"),
                                            restart=dict(type="bool", default=True)),
        supports_check_mode=True,
    )
    p = module.params
    check_host_names(module)
    require_library(module, toml.HAS_PARSER, toml.TOML_LIBRARY,
                    "to read containerd's TOML on Python before 3.11", toml.TOML_IMPORT_ERROR)
    credentials = credentials_of(module)
    secrets = [p["password"]] + [basic_header(*pair)[len("Basic "):]
                                 for pair in credentials.values()]

    try:
        setup, changes, kept = plan(Runner(), p["mirrors"], credentials, p["state"], p["config"])
    except (Refusal, TomlError, PathRefused) as error:
        module.fail_json(msg=shown_problem(error, secrets), changed=False, files=[], backups=[])
    result = carry_out(module, changes, secrets)
    config_change = next((c for c in changes if c.path == setup.path and c.changed), None)
    config_changed = config_change is not None and config_change.old != config_change.new
    notices = []
    if setup.dropped_credentials:
        notices.append("the account is now in the header table of the mirror's hosts.toml; "
                       "it is taken out of %s's registry.configs (%s), which containerd 2.3 "
                       "no longer reads" % (setup.path, ", ".join(setup.dropped_credentials)))
    secured = [c.path for c in changes if c.path != setup.path and c.new is not None
               and c.mode == 0o600 and c.old_mode not in (None, 0o600)]
    if secured:
        notices.append("now 0600, as they hold the account: %s" % ", ".join(secured))
    if kept:
        notices.append("config_path stays in %s: other hosts.toml files in %s rely on it"
                       % (setup.path, setup.hosts_dir))
    stale, restart_lines = restart_notices(setup, config_changed, p["restart"], Runner())
    notices += restart_lines
    previous = ""
    if config_changed and result["backups"]:
        previous = result["backups"][0]
    # The hosts directory is config_path's text: shown escaped, as every file's text.
    result.update(config=setup.path, hosts_dir=setup.hosts_dir, restart=config_changed,
                  stale=stale, previous=previous,
                  created=config_changed and config_change.old is None,
                  notices=[shown_problem(n, secrets) for n in notices])
    module.exit_json(**result)


if __name__ == "__main__":
    main()
