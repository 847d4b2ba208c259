# -*- coding: utf-8 -*-
"""Which container runtimes a host has, and what each has of the service's mirrors: for the
role's choice `auto` and for zorvo_helper_facts. Reads only."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

from ansible.module_utils import zorvo_helper_containerd_config as containerd
from ansible.module_utils.zorvo_helper_files import read_bytes, shown_problem
from ansible.module_utils.zorvo_helper_processes import (
    find_program, processes, rancher_node, run_program)
from ansible.module_utils import zorvo_helper_toml as toml
from ansible.module_utils.zorvo_helper_trust import PathRefused, trusted_owner

RUNTIMES = ("docker", "containerd", "k3s", "podman")


def find_runtimes(run=None):
    """The runtimes of this host, in RUNTIMES' order: docker when dockerd runs; containerd when
    a containerd runs on a node that is no k3s/RKE2 one (theirs runs a containerd of its own);
    k3s when the node is one; podman, which has no daemon, when Podman or Buildah is installed
    or CRI-O runs. Only root's processes count (and the module's user's dockerd)."""
    run = run or run_program
    found = []
    # The Docker step trusts the daemon as the program does: root's, or the module's user's.
    if processes("dockerd", trusted_owner):
        found.append("docker")
    node = rancher_node(run)
    if not node and processes("containerd"):
        found.append("containerd")
    if node:
        found.append("k3s")
    if processes("crio") or any(find_program(p) for p in ("podman", "buildah")):
        found.append("podman")
    return found


def _containerd_facts(mirror_hosts, run):
    facts = {"file": containerd.DEFAULT_CONFIG, "hosts_dir": containerd.DEFAULT_HOSTS_DIR,
             "mirrors": {}, "credential_keys": [], "problem": None}
    try:
        setup = containerd.read_setup(run)
    except (containerd.Refusal, toml.TomlError, PathRefused) as error:
        facts["problem"] = shown_problem(error)
        setup = None
    if setup is not None:
        facts["file"], facts["hosts_dir"] = setup.path, setup.hosts_dir
        configs = (toml.lookup(setup.tree, setup.table) or {}).get("configs") or {}
        facts["credential_keys"] = sorted(
            h for h in mirror_hosts.values()
            if isinstance(configs.get(h), dict) and configs[h].get("auth"))
    for upstream, mirror_host in mirror_hosts.items():
        path = os.path.join(facts["hosts_dir"], upstream, "hosts.toml")
        state = "absent"
        try:
            data = read_bytes(path)
            if data is not None:
                state = containerd.mirror_state(toml.parse(data.decode("utf-8"), path),
                                                mirror_host)
        except (toml.TomlError, UnicodeDecodeError, PathRefused) as error:
            facts["problem"] = facts["problem"] or shown_problem(error)
        facts["mirrors"][upstream] = {"file": path, "state": state}
    return facts


def runtime_facts(runtime, mirror_hosts, run=None):
    """What runtime ('containerd', 'k3s' or 'podman') has of the mirrors: file, hosts_dir
    (containerd), mirrors {upstream: {file, state: absent|present|first}}, credential_keys
    (mirror hosts with credentials, never the values), problem (None or why the files could
    not be read)."""
    run = run or run_program
    if runtime == "containerd":
        return _containerd_facts(mirror_hosts, run)
    if runtime == "k3s":
        from ansible.module_utils.zorvo_helper_k3s_config import registries_facts
        facts = registries_facts(mirror_hosts, run)
    elif runtime == "podman":
        from ansible.module_utils.zorvo_helper_podman_config import podman_facts
        facts = podman_facts(mirror_hosts, run)
    else:
        raise ValueError("no such runtime: %r" % (runtime,))
    if facts["problem"]:
        facts["problem"] = shown_problem(facts["problem"])
    return facts
