# -*- coding: utf-8 -*-
"""Docker's image store, and the hosts.toml files that give its containerd store the mirrors
with the account.

With the containerd image store (dockerd's containerd-snapshotter feature, the default of fresh
installs of Docker 29 and later) dockerd still sends docker.io pulls to registry-mirrors, but
with no credentials from config.json: the mirror refuses them. Docker 28 and later read
/etc/docker/certs.d/<upstream>/hosts.toml in that mode, whose host tables may carry headers, so
the account goes there as an Authorization header; such a file replaces registry-mirrors for its
upstream, so docker.io's lists the other mirrors of daemon.json after the service's. Docker 26
and 27 read no such file, and nothing gives their mirror the account.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re

from ansible.module_utils.zorvo_helper_docker import encoded_credentials
from ansible.module_utils.zorvo_helper_files import FileChange, Refusal, read_bytes, safe_path
from ansible.module_utils import zorvo_helper_toml as toml

CERTS_DIR = "/etc/docker/certs.d"
SNAPSHOTTER_DRIVER = "io.containerd.snapshotter.v1"
FIRST_VERSION_WITH_HOSTS = (28, 0)
UPSTREAM_SERVER = {"docker.io": "https://registry-1.docker.io"}
OWN_FILE_LINE = "# Written by zorvo-helper's Ansible role"


class Store(object):
    """What the host's Docker is: its version as (major, minor) or None, its store
    (containerd or classic) and what told it."""

    def __init__(self, version, version_text, store, told_by):
        self.version = version
        self.version_text = version_text
        self.store = store
        self.told_by = told_by


def parse_version(text):
    """(major, minor) of "28.5.2+dfsg4", "Docker version 26.1.5+dfsg1, build a72d7cd", or None."""
    found = re.search(r"(\d+)\.(\d+)(?:\.\d+)?", text or "")
    return (int(found.group(1)), int(found.group(2))) if found else None


def file_setting(settings):
    """features.containerd-snapshotter of the daemon file: True, False or None (not set)."""
    features = settings.get("features") if isinstance(settings, dict) else None
    value = features.get("containerd-snapshotter") if isinstance(features, dict) else None
    return value if isinstance(value, bool) else None


def info_store(info):
    """containerd, classic or None (no answer) from `docker info --format '{{json .}}'`."""
    if not isinstance(info, dict):
        return None
    status = info.get("DriverStatus") or []
    for pair in status if isinstance(status, list) else []:
        if isinstance(pair, list) and pair[:2] == ["driver-type", SNAPSHOTTER_DRIVER]:
            return "containerd"
    return "classic"


def docker_info(run):
    """The daemon's `docker info` as a dict, or None when it does not answer."""
    status, out, _ = run(["docker", "info", "--format", "{{json .}}"])
    if status != 0:
        return None
    try:
        value = json.loads(out)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def find_store(run, settings):
    """The daemon file's setting decides, being what the daemon runs on after its next restart;
    without one, the running daemon's driver type. The version is the running daemon's, or the
    installed dockerd's."""
    info = docker_info(run)
    version_text = info.get("ServerVersion") if info else None
    if not isinstance(version_text, str):
        status, out, _ = run(["dockerd", "--version"])
        version_text = out.strip() if status == 0 else ""
    setting = file_setting(settings)
    if setting is not None:
        store, told_by = ("containerd" if setting else "classic"), "daemon file"
    else:
        store, told_by = info_store(info) or "classic", "docker info" if info else "default"
    return Store(parse_version(version_text), version_text, store, told_by)


def other_mirrors(settings, mirror_url):
    """The daemon file's registry-mirrors other than the service's, each without its final
    slash, in their order."""
    listed = settings.get("registry-mirrors") if isinstance(settings, dict) else None
    found = []
    for entry in listed if isinstance(listed, list) else []:
        if not isinstance(entry, str) or not re.match(r"^https?://[^/\s]", entry):
            continue
        url = entry.rstrip("/")
        if url != mirror_url.rstrip("/") and url not in found:
            found.append(url)
    return found


def hosts_text(upstream, mirror_host, credentials, others):
    """The role's hosts.toml of one upstream: the service's mirror first, with the account's
    header when there is one, then the other mirrors, the upstream itself last (server)."""
    server = UPSTREAM_SERVER.get(upstream, "https://" + upstream)
    mirror = toml.quote("https://" + mirror_host)
    lines = [
        "%s: the Quelm mirror of %s for Docker's containerd image store, tried first. "
        "Replaced on every run; removed with zorvo_helper_state=absent."
        % (OWN_FILE_LINE, upstream),
        "server = %s" % toml.quote(server),
        "",
        "[host.%s]" % mirror,
        "  capabilities = [\"pull\", \"resolve\"]",
    ]
    if credentials:
        lines += [
            "  [host.%s.header]" % mirror,
            "    Authorization = %s" % toml.quote("Basic " + encoded_credentials(*credentials)),
        ]
    for url in others:
        lines += ["", "[host.%s]" % toml.quote(url), "  capabilities = [\"pull\", \"resolve\"]"]
    return "\n".join(lines) + "\n"


def owner_of(path):
    return os.stat(safe_path(path)).st_uid


def is_own(data):
    return data is not None and data.startswith(OWN_FILE_LINE.encode("utf-8"))


def plan(state, mirrors, upstreams, credentials, others, certs_dir=CERTS_DIR):
    """The FileChange of each upstream's hosts.toml: the role's file for the upstreams named
    (present), none of the role's for the others; a file the role did not write is never
    changed, and one where the role would write is a Refusal."""
    changes = []
    for upstream, mirror_host in mirrors.items():
        path = os.path.join(certs_dir, upstream, "hosts.toml")
        data = read_bytes(path)
        wanted = state == "present" and upstream in upstreams
        if data is not None and not is_own(data):
            if wanted:
                raise Refusal(
                    "%s is not the role's: Docker reads the mirrors of %s from it. Put the Quelm "
                    "mirror %s first in it by hand (README: Docker's containerd image store), or "
                    "remove it, then run the role again" % (path, upstream, mirror_host))
            continue
        if not wanted:
            if data is not None:
                changes.append(FileChange(path, data, None, remove_empty_dir=True))
            continue
        account = credentials.get(mirror_host)
        owner = owner_of(path) if data is not None else 0
        if account and owner != 0:
            # A rewrite keeps the file's owner, who could then read the password.
            raise Refusal("%s belongs to uid %d, not root: the role writes the account only "
                          "into root's files; remove it, then run the role again" % (path, owner))
        text = hosts_text(upstream, mirror_host, account,
                          others if upstream == "docker.io" else [])
        changes.append(FileChange(path, data, text.encode("utf-8"),
                                  mode=0o600 if account else 0o644, remove_empty_dir=True))
    return changes
