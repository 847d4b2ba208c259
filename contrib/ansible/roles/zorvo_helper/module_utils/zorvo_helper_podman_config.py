# -*- coding: utf-8 -*-
"""The Quelm mirrors for Podman, CRI-O and Buildah (containers-registries.conf v2): the role's
own drop-in in /etc/containers/registries.conf.d, one [[registry]] per upstream with the
service's mirror first.

The main registries.conf is read first, then the drop-ins in the order of their names; a later
[[registry]] with the same prefix replaces an earlier one whole, silently. So the role's table
for a prefix carries what an earlier one set (location, insecure, blocked,
mirror-by-digest-only, its mirrors after the service's), and the drop-in is named to come after
every other drop-in that has a table for one of its prefixes. A v1 registries.conf beside v2
drop-ins breaks every Podman command, so it fails the host before anything changes.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re

from ansible.module_utils.zorvo_helper_files import FileChange, Refusal, read_bytes
from ansible.module_utils import zorvo_helper_podman_auth as podman_auth
from ansible.module_utils.zorvo_helper_processes import active_units
from ansible.module_utils import zorvo_helper_toml as toml
from ansible.module_utils.zorvo_helper_trust import PathRefused

MAIN = "/etc/containers/registries.conf"
DROPIN_DIR = "/etc/containers/registries.conf.d"
OWN_NAME = re.compile(r"^\d\d-zorvo-helper\.conf$")
OWN_FILE_LINE = "# Written by zorvo-helper's Ansible role"
CARRIED = ("location", "insecure", "blocked", "mirror-by-digest-only")


def _read_tree(path):
    data = read_bytes(path)
    if data is None:
        return None
    tree = toml.parse(data.decode("utf-8"), path)
    if "registries" in tree:
        raise Refusal(
            "%s is in the v1 format ([registries.search] and the like), which Podman refuses "
            "beside v2 drop-ins; convert it to [[registry]] tables first" % path)
    return tree


def _prefix(table):
    return table.get("prefix") or table.get("location")


def _dropins():
    try:
        names = sorted(n for n in os.listdir(DROPIN_DIR) if n.endswith(".conf"))
    except OSError:
        return []
    return [(n, os.path.join(DROPIN_DIR, n)) for n in names]


class Reading(object):
    """The main file and the drop-ins as Podman reads them, the role's own apart."""

    def __init__(self):
        self.sources = []  # (name or None for the main file, path, tree), in reading order
        self.own = []  # paths of the role's drop-ins
        tree = _read_tree(MAIN)
        if tree is not None:
            self.sources.append((None, MAIN, tree))
        for name, path in _dropins():
            data = read_bytes(path) or b""
            if OWN_NAME.match(name) and data.decode("utf-8", "replace").startswith(OWN_FILE_LINE):
                self.own.append(path)
                continue
            self.sources.append((name, path, _read_tree(path)))

    def tables(self, prefix):
        """(drop-in name or None, table) of every [[registry]] for prefix, in reading order."""
        found = []
        for name, _, tree in self.sources:
            for table in (tree or {}).get("registry") or []:
                if isinstance(table, dict) and _prefix(table) == prefix:
                    found.append((name, table))
        return found


def _bare(location):
    return re.sub(r"^[a-z]+://", "", location or "").rstrip("/")


def _value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    return toml.quote(value)


def render(mirrors, reading):
    """The drop-in's text: for each upstream the table in force, carrying the earlier one's
    settings and mirrors."""
    out = [
        "%s: the Quelm mirrors for Podman, CRI-O and Buildah, tried first. It is read after "
        "every drop-in with a table for the same registries, whose settings it carries. "
        "Replaced on every run; removed with zorvo_helper_state=absent.\n" % OWN_FILE_LINE
    ]
    for upstream, mirror_host in mirrors.items():
        earlier = reading.tables(upstream)
        table = earlier[-1][1] if earlier else {}
        out.append("\n[[registry]]\nprefix = %s\n" % toml.quote(upstream))
        out.append("location = %s\n" % toml.quote(table.get("location") or upstream))
        for key in CARRIED[1:]:
            if key in table:
                out.append("%s = %s\n" % (key, _value(table[key])))
        out.append("\n[[registry.mirror]]\nlocation = %s\n" % toml.quote(mirror_host))
        for mirror in table.get("mirror") or []:
            if not isinstance(mirror, dict) or _bare(mirror.get("location")) == mirror_host:
                continue
            out.append("\n[[registry.mirror]]\n")
            for key, value in mirror.items():
                if key == "location":
                    value = _bare(value)  # a scheme would make Podman drop the role's file
                if isinstance(value, (str, bool, int)):
                    out.append("%s = %s\n" % (toml.key_path([key]), _value(value)))
    return "".join(out)


def dropin_name(mirrors, reading, order):
    """NN-zorvo-helper.conf, NN from order up, named after every drop-in that has a table for
    one of the upstreams."""
    rivals = set(name for upstream in mirrors for name, _ in reading.tables(upstream) if name)
    taken = set(name for name, _, _ in reading.sources if name)  # someone else's of that name
    for number in range(order, 100):
        name = "%02d-zorvo-helper.conf" % number
        if name not in taken and all(name > rival for rival in rivals):
            return name
    raise Refusal(
        "the drop-ins %s of %s come after any name the role can take and have tables for the "
        "same registries; rename them to sort before 99-zorvo-helper.conf"
        % (", ".join(sorted(rivals)), DROPIN_DIR))


def plan(mirrors, state, order):
    """(path of the role's drop-in, [FileChange])."""
    reading = Reading()
    changes = []
    path = None
    if state == "present":
        path = os.path.join(DROPIN_DIR, dropin_name(mirrors, reading, order))
        text = render(mirrors, reading)
        toml.parse(text, path)  # what the role writes must read back
        changes.append(FileChange(path, read_bytes(path), text.encode("utf-8"), mode=0o644))
    for own in reading.own:
        if own != path:
            changes.append(FileChange(own, read_bytes(own), None))
    return path, changes


def service_states(run):
    active = active_units(run, ["crio", "podman.service"])
    return "crio" in active, "podman.service" in active


def podman_facts(mirror_hosts, run):
    facts = {"file": None, "mirrors": {}, "credential_keys": [], "problem": None}
    try:
        reading = Reading()
        sources = list(reading.sources)
        for own in reading.own:
            sources.append((os.path.basename(own), own, toml.parse(
                read_bytes(own).decode("utf-8"), own)))
        sources.sort(key=lambda s: (s[0] is not None, s[0] or ""))
        facts["file"] = reading.own[-1] if reading.own else MAIN
    except (Refusal, toml.TomlError, UnicodeDecodeError, PathRefused) as error:
        facts["problem"] = str(error)
        sources = []
    for upstream, mirror_host in mirror_hosts.items():
        state, where = "absent", None
        for name, path, tree in sources:
            for table in (tree or {}).get("registry") or []:
                if isinstance(table, dict) and _prefix(table) == upstream:
                    hosts = [_bare(m.get("location")) for m in table.get("mirror") or []
                             if isinstance(m, dict)]
                    where = path
                    state = "absent" if mirror_host not in hosts else (
                        "first" if hosts[0] == mirror_host else "present")
        facts["mirrors"][upstream] = {"file": where, "state": state}
    # Not reported: the probes send them as Podman would.
    facts["credentials"] = podman_auth.lookup(set(mirror_hosts.values()))[0]
    facts["credential_keys"] = sorted(facts["credentials"])
    return facts
