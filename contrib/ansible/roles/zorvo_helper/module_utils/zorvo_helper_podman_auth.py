# -*- coding: utf-8 -*-
"""Podman's credential files for the user the module runs as, in the order Podman (and CRI-O,
Buildah, skopeo) looks a registry up in them: ${XDG_RUNTIME_DIR}/containers/auth.json (without
XDG_RUNTIME_DIR, /run/containers/<uid>/auth.json), then ${XDG_CONFIG_HOME}/containers/auth.json
(~/.config/containers/auth.json), then the Docker client's config.json. The first file with an
entry for a host wins, and a `host/namespace` key wins over the bare host for what it names.

The account goes into the persistent auth.json, the first of them that survives a reboot: the
runtime directory's file is a tmpfs one, written by `podman login`. An entry there, or a
namespaced one, for a mirror host would still shadow the account, so those are given the
account too; none is added there.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

from ansible.module_utils.zorvo_helper_docker import client_file, entry_credentials
from ansible.module_utils.zorvo_helper_files import FileChange, Refusal, mode_of, read_bytes


def runtime_file(uid=None, environ=None):
    """The auth.json of the user's runtime directory, as Podman finds it."""
    environ = os.environ if environ is None else environ
    uid = os.geteuid() if uid is None else uid
    runtime_dir = environ.get("XDG_RUNTIME_DIR", "")
    if runtime_dir:
        return os.path.join(runtime_dir, "containers", "auth.json")
    return "/run/containers/%d/auth.json" % uid


def persistent_file(environ=None):
    """~/.config/containers/auth.json (under XDG_CONFIG_HOME when set); None without HOME."""
    environ = os.environ if environ is None else environ
    config_home = environ.get("XDG_CONFIG_HOME", "")
    if not config_home:
        home = environ.get("HOME", "")
        if not home:
            return None
        config_home = os.path.join(home, ".config")
    return os.path.join(config_home, "containers", "auth.json")


def shadowing_files(uid=None, environ=None):
    """The files Podman may read before the persistent one: the runtime directory's of this
    environment, and for a session without XDG_RUNTIME_DIR /run/containers/<uid>/auth.json."""
    uid = os.geteuid() if uid is None else uid
    found = [runtime_file(uid, environ), "/run/containers/%d/auth.json" % uid]
    return [path for i, path in enumerate(found) if path not in found[:i]]


def lookup_order(uid=None, environ=None):
    """Every file Podman may take credentials from, in its order."""
    files = shadowing_files(uid, environ) + [persistent_file(environ), client_file()]
    return [path for path in files if path]


def _host_of(key):
    for scheme in ("https://", "http://"):
        if key.startswith(scheme):
            key = key[len(scheme):]
    return key.split("/")[0]


def read_auths(path):
    """(the file's settings, its auths mapping); ({}, {}) when there is none. Refusal when it
    is not an auth file, which Podman would refuse too."""
    data = read_bytes(path)
    if data is None:
        return {}, {}
    try:
        settings = json.loads(data.decode("utf-8")) if data.strip() else {}
    except ValueError as error:
        raise Refusal("%s is not valid JSON: %s" % (path, error))
    if not isinstance(settings, dict):
        raise Refusal("%s is not an auth file: it holds no JSON object" % path)
    auths = settings.get("auths", {})
    if not isinstance(auths, dict):
        raise Refusal("%s is not an auth file: its auths is no object" % path)
    return settings, auths


def credentials(path, mirror_hosts):
    """{mirror host: Base64 account:password} of the file's entries for the bare hosts."""
    try:
        _, auths = read_auths(path)
    except Refusal:
        return {}
    found = {}
    for key, entry in auths.items():
        host = _host_of(key)
        if host in mirror_hosts and key.rstrip("/") in (host, "https://" + host):
            value = entry_credentials(entry)
            if value:
                found[host] = value
    return found


def lookup(mirror_hosts, uid=None, environ=None):
    """({mirror host: Base64 account:password} as Podman finds them, the files that hold an
    entry for one of the mirror hosts)."""
    found, holding = {}, []
    for path in lookup_order(uid, environ):
        held = credentials(path, mirror_hosts)
        if held:
            holding.append(path)
        for host, value in held.items():
            found.setdefault(host, value)
    return found, holding


def _text(settings):
    return (json.dumps(settings, indent="\t", ensure_ascii=False) + "\n").encode("utf-8")


def _change(path, hosts, auth, add):
    """The FileChange that gives the account to the file's entries for the hosts (their
    namespaced keys included), adding the bare hosts' entries when add."""
    data = read_bytes(path)
    settings, auths = read_auths(path)
    wanted = {"auth": auth}
    changed = False
    for key in list(auths):
        if _host_of(key) in hosts and auths[key] != wanted:
            auths[key] = dict(wanted)
            changed = True
    if add:
        for host in hosts:
            if host not in auths:
                auths[host] = dict(wanted)
                changed = True
    if data is None and not changed:
        return None
    if changed:
        settings["auths"] = auths
        new = _text(settings)
    else:
        new = data
    # A file that gets or holds the account is the user's alone; another keeps its mode.
    return FileChange(path, data, new, mode=0o600 if changed or add else mode_of(path, 0o600))


def plan(hosts, auth, uid=None, environ=None):
    """The FileChanges that give the mirror hosts the account (Base64 account:password) where
    Podman looks first: the persistent auth.json, merged, 0600, and the entries for them in the
    files that come before it."""
    primary = persistent_file(environ)
    if primary is None:
        raise Refusal("HOME is not set: there is no ~/.config/containers/auth.json to write")
    changes = [_change(primary, hosts, auth, True)]
    for path in shadowing_files(uid, environ):
        if read_bytes(path) is not None:
            changes.append(_change(path, hosts, auth, False))
    return [c for c in changes if c is not None]
