#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Gives the mirror hosts the account where Podman, CRI-O's tools and Buildah look first, for
the user the module runs as: ~/.config/containers/auth.json, merged with what is there, and
the entries for the mirror hosts in the auth.json files Podman reads before it."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_podman_auth
short_description: Put the Quelm account into Podman's auth.json
description:
  - Writes C(auths."<mirror host>".auth) for each of I(credential_hosts) into
    C(${XDG_CONFIG_HOME}/containers/auth.json) (C(~/.config/containers/auth.json)) of the user
    the module runs as, keeping every other entry; the file is made 0600.
  - Entries for those hosts, bare or with a namespace, in the files Podman reads first
    (C(${XDG_RUNTIME_DIR}/containers/auth.json), C(/run/containers/<uid>/auth.json)) would
    shadow it; they get the account too. No entry is added there.
  - The Docker client's config.json is left to the account step.
  - Supports check mode and diff mode; credentials show as C(<redacted>).
options:
  username:
    description: The service account.
    type: str
    required: true
  password:
    description: Its password.
    type: str
    required: true
  credential_hosts:
    description: The mirror hosts that get the account.
    type: list
    elements: str
    required: true
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
"""

EXAMPLES = r"""
- name: Put the account into Podman's auth.json
  zorvo_helper_podman_auth:
    username: "{{ zorvo_helper_account }}"
    password: "{{ zorvo_helper_password }}"
    credential_hosts: [docker.quelm.example, quay.quelm.example]
"""

RETURN = r"""
files:
  description: The files made or rewritten (predicted in check mode).
  returned: always
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.zorvo_helper_docker import encoded_credentials
from ansible.module_utils.zorvo_helper_files import Refusal, carry_out, shown_problem
from ansible.module_utils.zorvo_helper_podman_auth import plan
from ansible.module_utils.zorvo_helper_trust import PathRefused


def main():
    module = AnsibleModule(
        argument_spec=dict(
            username=dict(type="str", required=True),
            password=dict(type="str", required=True, no_log=True),
            credential_hosts=dict(type="list", elements="str", required=True),
        ),
        supports_check_mode=True,
    )
    p = module.params
    auth = encoded_credentials(p["username"], p["password"])
    secrets = [p["password"], auth]
    try:
        changes = plan(p["credential_hosts"], auth)
    except (Refusal, PathRefused) as error:
        module.fail_json(msg=shown_problem(error, secrets), changed=False, files=[])
    result = carry_out(module, changes, secrets)
    result.pop("backups", None)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
