#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Gives Docker's containerd image store the Quelm mirrors with the account: one
/etc/docker/certs.d/<upstream>/hosts.toml per upstream on Docker 28 and later; fails a Docker
26 or 27 host on that store, where nothing gives the mirror the account; leaves a host on the
classic store as it is."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_docker_store
short_description: Give Docker's containerd image store the Quelm mirrors and the account
description:
  - Tells the image store apart - C(features.containerd-snapshotter) of the daemon file when it
    is set, else the driver type C(docker info) shows (C(io.containerd.snapshotter.v1)) - and
    the version, the running daemon's or the installed C(dockerd)'s.
  - On the classic store nothing is changed (registry-mirrors and config.json serve there).
  - On the containerd store of Docker 28 and later, C(/etc/docker/certs.d/<upstream>/hosts.toml)
    for each of I(upstreams) names the service's mirror host first with
    C(capabilities = ["pull", "resolve"]) and, with I(username) and I(password), the header
    C(Authorization = "Basic ...") (the file is then 0600), then for docker.io the daemon file's
    other registry-mirrors, and the upstream as C(server). Docker reads them at each pull.
  - On the containerd store of Docker before 28 the host fails with the reason when I(upstreams)
    holds docker.io.
  - A hosts.toml the role did not write is never changed; one where the role would write fails
    the host. C(absent) removes the role's files and the directories that were left empty,
    whatever the store. When neither the daemon file nor a running daemon tells the store,
    C(present) leaves the files as they are.
  - A rootless daemon of the user the module runs as is left alone.
  - Supports check mode and diff mode; credentials show as C(<redacted>).
options:
  state:
    description: C(present) writes the files, C(absent) removes the role's.
    type: str
    choices: [present, absent]
    default: present
  mirrors:
    description: The service's mirror host for each upstream registry.
    type: dict
    required: true
  upstreams:
    description: The upstream registries whose pulls go through their mirror.
    type: list
    elements: str
    default: [docker.io]
  mirror_url:
    description: The service's Docker Hub mirror as the daemon file lists it.
    type: str
    default: https://docker.quelm.example
  username:
    description: The service account; empty for no header.
    type: str
    default: ""
  password:
    description: Its password.
    type: str
    default: ""
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
"""

EXAMPLES = r"""
- name: Give the containerd store the mirrors and the account
  zorvo_helper_docker_store:
    mirrors: {docker.io: docker.quelm.example, ghcr.io: ghcr.quelm.example}
    upstreams: [docker.io, ghcr.io]
    username: "{{ account }}"
    password: "{{ password }}"
"""

RETURN = r"""
store:
  description: The image store the daemon runs on (after its next restart) - containerd or
    classic; unknown for a rootless daemon.
  returned: always
  type: str
version:
  description: Docker's version as it reported it; empty when neither the daemon nor dockerd
    answered.
  returned: always
  type: str
files:
  description: The files changed (or that would be).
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
from ansible.module_utils.zorvo_helper_arguments import check_host_names
from ansible.module_utils.zorvo_helper_docker import (
    Unreadable, daemon_lookup, encoded_credentials, read_settings)
from ansible.module_utils.zorvo_helper_docker_store import (
    FIRST_VERSION_WITH_HOSTS, find_store, other_mirrors, plan)
from ansible.module_utils.zorvo_helper_files import Refusal, carry_out, shown_problem
from ansible.module_utils.zorvo_helper_processes import run_program
from ansible.module_utils.zorvo_helper_trust import PathRefused

TOO_OLD = (
    "Docker %s keeps its images in the containerd image store (told by the %s), which sends the "
    "Quelm mirror no account, and Docker before 28 reads no /etc/docker/certs.d/*/hosts.toml "
    "that could give it one: docker.io pulls through the mirror are refused. Switch the store "
    "off (\"features\": {\"containerd-snapshotter\": false} in %s, then restart Docker; the "
    "images of the containerd store are not seen by the classic one), or upgrade to Docker 28 "
    "or later, or leave docker.io out with zorvo_helper_registries: {docker.io: false}. See the "
    "role's README, Docker's containerd image store.")


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", choices=["present", "absent"], default="present"),
            mirrors=dict(type="dict", required=True),
            upstreams=dict(type="list", elements="str", default=["docker.io"]),
            mirror_url=dict(type="str", default="https://docker.quelm.example"),
            # The account's name is kept out of the logs as the account step keeps it.
            username=dict(type="str", default="", no_log=True),
            password=dict(type="str", default="", no_log=True),
        ),
        supports_check_mode=True,
    )
    # The names become paths and TOML keys.
    check_host_names(module, ("mirrors", "upstreams"))
    p = module.params
    secrets = [p["password"]]
    credentials = {}
    if p["username"] and p["password"]:
        secrets.append(encoded_credentials(p["username"], p["password"]))
        credentials = dict((p["mirrors"][u], (p["username"], p["password"]))
                           for u in p["upstreams"] if u in p["mirrors"])
    unknown = sorted(set(p["upstreams"]) - set(p["mirrors"]))
    if unknown:
        module.fail_json(msg="upstreams names registries that have no mirror: %s"
                         % ", ".join(unknown), changed=False)

    daemon = daemon_lookup()
    path = daemon.path
    if daemon.scope != "system":
        # A rootless daemon's own certs.d is none of the role's.
        module.exit_json(changed=False, files=[], store="unknown", version="", notices=[
            "a rootless Docker daemon runs here: its containerd image store is not configured"])
    try:
        settings = read_settings(path)[0] if path else {}
    except (Unreadable, PathRefused):
        settings = {}  # the mirror command has said what is wrong with it
    settings = settings if isinstance(settings, dict) else {}
    found = find_store(run_program, settings)
    result = dict(changed=False, files=[], store=found.store, version=found.version_text,
                  notices=[])

    new_enough = found.version is not None and found.version >= FIRST_VERSION_WITH_HOSTS
    state = p["state"]
    if found.told_by == "default" and state == "present":
        # Neither the file nor a running daemon tells the store: the role's files stay as the
        # last run that could tell left them.
        result["notices"].append("Docker's daemon does not answer and %s does not set the "
                                 "image store: its hosts.toml files are left as they are"
                                 % (path or "the daemon file"))
        module.exit_json(**result)
    if found.store != "containerd" or not new_enough:
        # Nothing of the role's is wanted there: its files of an earlier store go.
        state = "absent"
        if (p["state"] == "present" and found.store == "containerd"
                and "docker.io" in p["upstreams"]):
            module.fail_json(msg=TOO_OLD % (found.version_text or "(its version unknown)",
                                            found.told_by, path or "the daemon file"), **result)
    try:
        changes = plan(state, p["mirrors"], p["upstreams"], credentials,
                       other_mirrors(settings, p["mirror_url"]))
    except (Refusal, PathRefused) as error:
        module.fail_json(msg=shown_problem(error, secrets), **result)
    result.update(carry_out(module, changes, secrets))
    if p["state"] == "present" and found.store == "containerd" and new_enough:
        result["notices"].append(
            "Docker %s runs on the containerd image store: the mirrors%s are in "
            "/etc/docker/certs.d/<upstream>/hosts.toml" % (
                found.version_text, " and the account" if credentials else ""))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
