# -*- coding: utf-8 -*-
"""Which container runtimes a host has, and what each has of the service's mirrors: for the
role's choice `auto` and for zorvo_helper_facts. Reads only."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

from ansible.module_utils import zorvo_helper_containerd_config as containerd
from ansible.module_utils.zorvo_helper_docker import entry_credentials
from ansible.module_utils.zorvo_helper_files import read_bytes, shown_problem
from ansible.module_utils.zorvo_helper_processes import (
    find_program, processes, rancher_node, run_program)
from ansible.module_utils import zorvo_helper_toml as toml
from ansible.module_utils.zorvo_helper_trust import PathRefused, trusted_owner

RUNTIMES = ("docker", "containerd", "k3s", "podman")
# Where Docker's containerd image store finds each registry's hosts.toml.
DOCKER_CERTS_DIR = "/etc/docker/certs.d"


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


def _legacy_credentials(setup, mirror_hosts):
    """config.toml's registry.configs accounts of the mirror hosts, as earlier versions of the
    role wrote them."""
    configs = (toml.lookup(setup.tree, setup.table) or {}).get("configs") or {}
    found = {}
    for host in mirror_hosts:
        auth = configs.get(host, {}).get("auth") if isinstance(configs.get(host), dict) else None
        if isinstance(auth, dict):
            value = entry_credentials(auth)
            if value:
                found[host] = value
    return found


def hosts_dir_credentials(hosts_dir, mirror_hosts):
    """(the Base64 account:password of the Basic Authorization header of each mirror host in
    the directory's hosts.toml files, the problem of the first that cannot be read or None)."""
    found, problem = {}, None
    for upstream, mirror_host in mirror_hosts.items():
        path = os.path.join(hosts_dir, upstream, "hosts.toml")
        try:
            data = read_bytes(path)
            tree = toml.parse(data.decode("utf-8"), path) if data is not None else {}
        except (toml.TomlError, UnicodeDecodeError, PathRefused) as error:
            problem = problem or shown_problem(error)
            continue
        value = containerd.header_credentials(tree).get(mirror_host)
        if value:
            found.setdefault(mirror_host, value)
    return found, problem


def docker_credentials(mirror_hosts, auths):
    """What the Docker daemon and client send to each mirror host: config.json's entry of the
    host, else the header of Docker's own certs.d/<upstream>/hosts.toml, which its containerd
    image store reads."""
    found = dict((host, entry_credentials(auths.get(host))) for host in mirror_hosts.values()
                 if entry_credentials(auths.get(host)))
    headers, _ = hosts_dir_credentials(DOCKER_CERTS_DIR, mirror_hosts)
    for host, value in headers.items():
        found.setdefault(host, value)
    return found


def _containerd_facts(mirror_hosts, run):
    facts = {"file": containerd.DEFAULT_CONFIG, "hosts_dir": containerd.DEFAULT_HOSTS_DIR,
             "mirrors": {}, "credential_keys": [], "problem": None}
    found = {}
    try:
        setup = containerd.read_setup(run)
    except (containerd.Refusal, toml.TomlError, PathRefused) as error:
        facts["problem"] = shown_problem(error)
        setup = None
    if setup is not None:
        facts["file"], facts["hosts_dir"] = setup.path, setup.hosts_dir
        found = _legacy_credentials(setup, mirror_hosts.values())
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
    # The header is what containerd sends first; registry.configs only answers a challenge.
    headers, _ = hosts_dir_credentials(facts["hosts_dir"], mirror_hosts)
    found.update(headers)
    facts["credential_keys"] = sorted(found)
    return facts, found


def read_runtime(runtime, mirror_hosts, run=None):
    """(what runtime ('containerd', 'k3s' or 'podman') has of the mirrors, as runtime_facts
    gives it; {mirror host: Base64 account:password} that it would send, for the probes and
    never for a report)."""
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
    found = facts.pop("credentials", {})
    if facts["problem"]:
        facts["problem"] = shown_problem(facts["problem"])
    return facts, found


def runtime_facts(runtime, mirror_hosts, run=None):
    """What runtime ('containerd', 'k3s' or 'podman') has of the mirrors: file, hosts_dir
    (containerd), mirrors {upstream: {file, state: absent|present|first}}, credential_keys
    (mirror hosts with credentials, never the values), problem (None or why the files could
    not be read)."""
    return read_runtime(runtime, mirror_hosts, run)[0]
