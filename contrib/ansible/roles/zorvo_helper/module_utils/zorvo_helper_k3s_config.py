# -*- coding: utf-8 -*-
"""k3s's and RKE2's registries.yaml: the service's mirror first in mirrors.<upstream>.endpoint
for each upstream, and the account in configs."<mirror host>".auth.

Both write containerd's hosts.toml files themselves from this file on every start, so it is
the one place to configure their containerd, and a change takes a restart of the active unit.
The file is read and written with PyYAML, which the managed host's Python needs (the role
installs it unless told not to; a host without it fails before anything changes). YAML
comments do not survive that, so the file is rewritten only when its content changes, after a
backup.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import copy
import os
import re
import traceback

YAML_IMPORT_ERROR = None
try:
    import yaml
except ImportError:  # a minimal node: no python3-yaml
    yaml = None
    YAML_IMPORT_ERROR = traceback.format_exc()
HAS_YAML = yaml is not None

from ansible.module_utils.zorvo_helper_docker import entry_credentials
from ansible.module_utils.zorvo_helper_files import FileChange, Refusal, mode_of, read_bytes
from ansible.module_utils.zorvo_helper_processes import active_units
from ansible.module_utils.zorvo_helper_trust import PathRefused

FILES = {"k3s": "/etc/rancher/k3s/registries.yaml", "RKE2": "/etc/rancher/rke2/registries.yaml"}
UNITS = {"k3s": "k3s", "k3s-agent": "k3s", "rke2-server": "RKE2", "rke2-agent": "RKE2"}
# For Ansible's missing_required_lib: the library, and the packages that bring it.
YAML_LIBRARY = "PyYAML (the package python3-yaml, python3-pyyaml or python3-PyYAML)"
NO_PARSER = "reading registries.yaml needs PyYAML on the host's Python: " + YAML_LIBRARY


def find_node(run):
    """(k3s or RKE2, its registries.yaml, the active unit or None)."""
    active = active_units(run, list(UNITS))
    kinds = set(UNITS[u] for u in active)
    if len(kinds) > 1:
        raise Refusal("both k3s and RKE2 run here (%s); the role does not choose between them"
                      % ", ".join(active))
    if kinds:
        kind = kinds.pop()
        return kind, FILES[kind], active[0]
    installed = [k for k, path in sorted(FILES.items()) if os.path.isdir(os.path.dirname(path))]
    if len(installed) == 1:
        return installed[0], FILES[installed[0]], None
    raise Refusal("no unit of k3s or RKE2 is active (%s) and /etc/rancher names %s"
                  % (", ".join(UNITS), "both" if installed else "neither"))


def _bare(endpoint):
    return re.sub(r"^[a-z]+://", "", str(endpoint)).rstrip("/")


def load(path):
    """(raw bytes or None, tree) of the file; Refusal when it is no mapping."""
    data = read_bytes(path)
    if data is None or not data.strip():
        return data, {}
    if yaml is None:
        raise Refusal(NO_PARSER)
    try:
        tree = yaml.safe_load(data.decode("utf-8"))
    except (yaml.YAMLError, UnicodeDecodeError) as error:
        raise Refusal("%s is not valid YAML: %s" % (path, error))
    if tree is None:
        return data, {}
    if not isinstance(tree, dict):
        raise Refusal("%s does not hold a mapping" % path)
    for key in ("mirrors", "configs"):
        if tree.get(key) is not None and not isinstance(tree[key], dict):
            raise Refusal("%s: %s is not a mapping" % (path, key))
    return data, tree


def _endpoints(entry, path, upstream):
    endpoints = entry.get("endpoint") or []
    if isinstance(endpoints, str):
        endpoints = [endpoints]
    if not isinstance(endpoints, list):
        raise Refusal("%s: mirrors.%s.endpoint is not a list" % (path, upstream))
    return endpoints


def changed_tree(tree, path, mirrors, credentials, state):
    """The tree with the mirrors and credentials put in (present) or taken out (absent)."""
    tree = copy.deepcopy(tree)
    table = tree.get("mirrors") or {}
    for upstream, mirror_host in mirrors.items():
        entry = table.get(upstream)
        if entry is None:
            if state == "absent":
                continue
            entry = {}
        if not isinstance(entry, dict):
            raise Refusal("%s: mirrors.%s is not a mapping" % (path, upstream))
        others = [e for e in _endpoints(entry, path, upstream) if _bare(e) != mirror_host]
        if state == "present":
            entry["endpoint"] = ["https://" + mirror_host] + others
            table[upstream] = entry
        elif others:
            entry["endpoint"] = others
        else:
            entry.pop("endpoint", None)
            if not entry:
                del table[upstream]
    if table:
        tree["mirrors"] = table
    else:
        tree.pop("mirrors", None)
    configs = tree.get("configs") or {}
    hosts = credentials if state == "present" else dict((h, None) for h in mirrors.values())
    for host, account in hosts.items():
        entry = configs.get(host)
        if entry is not None and not isinstance(entry, dict):
            raise Refusal("%s: configs.%s is not a mapping" % (path, host))
        entry = entry or {}
        auth = entry.get("auth") or {}
        if state == "present":
            auth["username"], auth["password"] = account
            entry["auth"] = auth
            configs[host] = entry
            continue
        auth.pop("username", None)
        auth.pop("password", None)
        if auth:
            entry["auth"] = auth
        else:
            entry.pop("auth", None)
        if entry:
            configs[host] = entry
        else:
            configs.pop(host, None)
    if configs:
        tree["configs"] = configs
    else:
        tree.pop("configs", None)
    return tree


if yaml is not None:
    class _Dumper(yaml.SafeDumper):
        """Writes mappings in their own order: PyYAML before 5.1 (RHEL 8's) knows no
        sort_keys=False and would sort every key of the administrator's file."""

    _Dumper.add_representer(dict, lambda dumper, data: dumper.represent_mapping(
        "tag:yaml.org,2002:map", list(data.items())))


def dump(tree):
    return yaml.dump(tree, Dumper=_Dumper, default_flow_style=False, allow_unicode=True,
                     width=1 << 20)


def has_comments(data):
    return bool(re.search(br"(^|\s)#", data or b""))


def plan(run, mirrors, credentials, state):
    """(kind, path, active unit or None, FileChange or None, whether comments go)."""
    kind, path, unit = find_node(run)
    data, tree = load(path)
    new_tree = changed_tree(tree, path, mirrors, credentials, state)
    if new_tree == tree and data is not None:
        mode = 0o600 if state == "present" and credentials else mode_of(path, 0o600)
        return kind, path, unit, FileChange(path, data, data, mode=mode), False
    if new_tree == tree:
        return kind, path, unit, None, False
    if new_tree:
        text = dump(new_tree)
        if yaml.safe_load(text) != new_tree:
            raise Refusal("%s would not read back as written; nothing was changed" % path)
        new = text.encode("utf-8")
    else:
        new = None  # nothing of anyone's is left in it
    mode = 0o600 if state == "present" and credentials else mode_of(path, 0o600)
    change = FileChange(path, data, new, mode=mode, backup=True)
    return kind, path, unit, change, has_comments(data)


def registries_facts(mirror_hosts, run):
    facts = {"file": None, "mirrors": {}, "credential_keys": [], "problem": None}
    tree = {}
    try:
        _, facts["file"], _ = find_node(run)
        _, tree = load(facts["file"])
    except (Refusal, PathRefused) as error:
        facts["problem"] = str(error)
    table = tree.get("mirrors") or {}
    for upstream, mirror_host in mirror_hosts.items():
        entry = table.get(upstream)
        endpoints = [_bare(e) for e in (entry.get("endpoint") or [] if isinstance(entry, dict)
                                        else [])] if entry else []
        state = "absent" if mirror_host not in endpoints else (
            "first" if endpoints[0] == mirror_host else "present")
        facts["mirrors"][upstream] = {"file": facts["file"], "state": state}
    configs = tree.get("configs") or {}
    # Not reported: the probes send them as the node would.
    facts["credentials"] = dict(
        (h, entry_credentials(configs[h]["auth"])) for h in set(mirror_hosts.values())
        if isinstance(configs.get(h), dict) and entry_credentials(configs[h].get("auth")))
    facts["credential_keys"] = sorted(facts["credentials"])
    return facts
