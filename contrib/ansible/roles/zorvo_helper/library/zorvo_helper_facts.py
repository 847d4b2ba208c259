#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Tells what a host has of the Quelm mirrors, and whether they answer: for each container
runtime found or named, its file, where the mirror stands there (and, for Docker, whether the
running daemon uses it) and the mirror hosts it holds credentials for (never their values),
and a live probe of each mirror host with the credentials the runtimes there would send.

The probe is the registry API's own first question, GET /v2/ over HTTPS. A registry that wants
credentials answers 401 with a challenge: Basic (the credentials are sent to the same URL) or
Bearer (they are sent to the token service its realm names, which must be HTTPS, and the token
it gives is sent to the same URL). Every answer is read up to a bound, every host has a time
limit, and the hosts are probed in parallel, each on a thread of its own.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_facts
short_description: Report the Quelm mirrors a host uses, and probe them
description:
  - Reads only; never changed. Runs in check mode as in a real run.
  - For Docker, the daemon file as zorvo-helper finds it, the mirror's place in its
    registry-mirrors, and whether the running daemon lists it (C(docker info)).
  - For containerd, k3s/RKE2 and Podman, what the role's runtime readers find.
  - For each runtime, the mirror hosts it holds credentials for - Docker's config.json entries
    or C(/etc/docker/certs.d) headers, containerd's C(hosts.toml) headers (and
    C(registry.configs)), k3s's C(registries.yaml), Podman's auth files in Podman's order; and
    the credentials keys of the mirror hosts in the Docker client's config.json. Never a value.
  - A probe of each mirror host, C(GET /v2/) over HTTPS, following a Basic or Bearer challenge
    with the credentials of the first runtime listed that holds some for it
    (I(credentials_of)).
  - The result is also set as the fact C(zorvo_helper).
options:
  mirror_hosts:
    description: The service's mirror host for each upstream registry, docker.io's included.
      By default the service's eight.
    type: dict
  runtimes:
    description: The runtimes to look at, of C(docker), C(containerd), C(k3s) and C(podman),
      whether they run or not; by default every one found.
    type: list
    elements: str
  probe:
    description: Probe the mirror hosts.
    type: bool
    default: true
  timeout:
    description: Seconds one mirror host's probe may take, its challenge included.
    type: int
    default: 10
attributes:
  check_mode:
    support: full
    description: Reads only.
  diff_mode:
    support: none
    description: Changes no file, so shows no diff.
  platform:
    support: full
    platforms: linux
    description: Linux hosts, which it reads through /proc and systemd.
"""

EXAMPLES = r"""
- name: Report what the host uses of the mirrors
  zorvo_helper_facts:
  register: mirrors

- name: Report without touching the network
  zorvo_helper_facts:
    probe: false
"""

RETURN = r"""
runtimes:
  description: Each runtime found, with its file and the mirror's state there.
  returned: always
  type: list
  elements: dict
  sample:
    - runtime: docker
      file: /etc/docker/daemon.json
      unit: docker
      scope: system
      mirror: first
      daemon_uses_mirror: true
      credential_keys: [docker.quelm.example]
      problem: null
credentials:
  description: The Docker client's config.json and the credentials keys of the mirror hosts it
    holds (the Docker Hub key included), never their values.
  returned: always
  type: dict
  sample: {file: /root/.docker/config.json, keys: [docker.quelm.example, ghcr.quelm.example]}
probes:
  description: One entry per mirror host, in the order of I(mirror_hosts) - upstream, host,
    outcome (ok; refused, the credentials were not taken; no credentials, none stored and
    none given anonymously; error), the HTTP status of the last answer, the
    challenge followed (basic, bearer or none), the time in ms, the error's text, and the
    runtime whose credentials were sent (none when no runtime holds any for the host).
  returned: when I(probe) is true
  type: list
  elements: dict
  sample:
    - upstream: docker.io
      host: docker.quelm.example
      outcome: ok
      status: 200
      challenge: bearer
      ms: 85
      error: null
      credentials_of: containerd
"""

import json
import re
import ssl
import threading
import time
from http import client as http_client
from urllib.parse import urlencode, urlsplit

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.zorvo_helper_arguments import check_host_names
from ansible.module_utils.zorvo_helper_docker import (
    DOCKER_HUB_AUTH_KEY, MIRROR_HOSTS, Unreadable, client_file, daemon_lookup, docker_unit,
    entry_credentials, mirror_state, read_settings, running_daemon_mirrors, shown_text,
)
from ansible.module_utils.zorvo_helper_processes import Runner
from ansible.module_utils.zorvo_helper_runtime_facts import (
    docker_credentials, find_runtimes, read_runtime)

BODY_LIMIT = 64 * 1024  # of each answer, more than a registry's error or token answer needs
CHALLENGE = re.compile(r'(\w+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^\s,]+))')


class ProbeError(Exception):
    pass


def _get(url, headers, deadline):
    """(status, headers, body up to the bound) of one HTTPS GET; no redirect is followed."""
    parts = urlsplit(url)
    if parts.scheme != "https" or not parts.hostname:
        raise ProbeError("not an HTTPS URL: %s" % url)
    remaining = deadline - time.monotonic()
    if remaining <= 0:
        raise ProbeError("timed out")
    connection = http_client.HTTPSConnection(parts.hostname, parts.port or 443,
                                             timeout=remaining,
                                             context=ssl.create_default_context())
    try:
        target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        connection.request("GET", target, headers=dict(headers, Connection="close"))
        answer = connection.getresponse()
        body = answer.read(BODY_LIMIT)
        return answer.status, answer, body
    finally:
        connection.close()


def parse_challenge(header):
    """(scheme in lower case, its parameters) of a WWW-Authenticate header."""
    scheme, _, rest = (header or "").strip().partition(" ")
    params = {}
    for match in CHALLENGE.finditer(rest):
        params[match.group(1).lower()] = (match.group(2) if match.group(2) is not None
                                          else match.group(3))
    return scheme.lower(), params


def _token_of(body):
    try:
        value = json.loads(body.decode("utf-8", "replace"))
    except ValueError:
        return None
    if not isinstance(value, dict):
        return None
    token = value.get("token") or value.get("access_token")
    return token if isinstance(token, str) and token else None


def probe(upstream, host, credentials, timeout):
    """GET https://host/v2/, following its challenge with the credentials (Base64 of
    account:password, or None)."""
    started = time.monotonic()
    deadline = started + timeout
    result = {"upstream": upstream, "host": host, "outcome": "error", "status": None,
              "challenge": "none", "ms": None, "error": None}
    url = "https://%s/v2/" % host
    try:
        status, answer, _ = _get(url, {}, deadline)
        if status == 401:
            scheme, params = parse_challenge(answer.getheader("WWW-Authenticate"))
            if scheme not in ("basic", "bearer"):
                raise ProbeError("unknown challenge: %s" % (scheme or "none"))
            result["challenge"] = scheme
            if credentials is None and scheme == "basic":
                result.update(outcome="no credentials", status=status)
                return result
            # Without credentials a Bearer realm may still give an anonymous token.
            basic = {"Authorization": "Basic " + credentials} if credentials else {}
            if scheme == "basic":
                status, answer, _ = _get(url, basic, deadline)
            else:
                realm = params.get("realm", "")
                query = dict((k, params[k]) for k in ("service", "scope") if k in params)
                token_url = realm + ("&" if "?" in realm else "?") + urlencode(query) \
                    if query else realm
                status, answer, body = _get(token_url, basic, deadline)
                token = _token_of(body) if status == 200 else None
                if status == 200 and token is None:
                    raise ProbeError("the token service's answer holds no token")
                if token is not None:
                    status, answer, _ = _get(url, {"Authorization": "Bearer " + token},
                                             deadline)
        result["status"] = status
        if status == 200:
            result["outcome"] = "ok"
        elif status in (401, 403):
            result["outcome"] = "refused" if credentials else "no credentials"
        else:
            result["error"] = "HTTP %d" % status
    except ProbeError as error:
        result["error"] = shown_text(str(error))  # it may quote the server's words
    except (OSError, http_client.HTTPException, ValueError) as error:
        result["error"] = shown_text(str(error) or error.__class__.__name__)
    finally:
        result["ms"] = int((time.monotonic() - started) * 1000)
    return result


def probe_all(pairs, sent, timeout):
    """Each mirror host probed on a thread of its own, with the credentials the first runtime
    of sent ([(runtime, {mirror host: Base64 account:password})]) that holds some for it would
    send; one that outlasts its time limit is left behind and reported as timed out."""
    results = [None] * len(pairs)

    def sender(host):
        for runtime, held in sent:
            if held.get(host):
                return runtime, held[host]
        return None, None

    def run(index, upstream, host):
        runtime, credentials = sender(host)
        results[index] = dict(probe(upstream, host, credentials, timeout),
                              credentials_of=runtime)

    threads = []
    for index, (upstream, host) in enumerate(pairs):
        thread = threading.Thread(target=run, args=(index, upstream, host))
        thread.daemon = True
        thread.start()
        threads.append(thread)
    deadline = time.monotonic() + timeout + 1
    for thread in threads:
        thread.join(max(0, deadline - time.monotonic()))
    for index, (upstream, host) in enumerate(pairs):
        if results[index] is None:
            results[index] = {"upstream": upstream, "host": host, "outcome": "error",
                              "status": None, "challenge": "none", "ms": timeout * 1000,
                              "error": "timed out", "credentials_of": sender(host)[0]}
    return results


def docker_facts(mirror_url, mirror_hosts, auths, run):
    path, scope = daemon_lookup(run)
    facts = {"runtime": "docker", "file": path, "unit": docker_unit(scope, run), "scope": scope,
             "mirror": None, "daemon_uses_mirror": None, "credential_keys": [], "problem": None}
    try:
        facts["mirror"] = mirror_state(read_settings(path)[0], mirror_url)
    except Unreadable as error:
        facts["problem"] = shown_text(str(error))
    listed = running_daemon_mirrors(run)
    if listed is not None:
        facts["daemon_uses_mirror"] = mirror_url in listed
    found = docker_credentials(mirror_hosts, auths)
    facts["credential_keys"] = sorted(found)
    return facts, found


def main():
    module = AnsibleModule(
        argument_spec=dict(
            mirror_hosts=dict(type="dict"),
            runtimes=dict(type="list", elements="str",
                          choices=["docker", "containerd", "k3s", "podman"]),
            probe=dict(type="bool", default=True),
            timeout=dict(type="int", default=10),
        ),
        supports_check_mode=True,
    )
    check_host_names(module, ["mirror_hosts"])
    hosts = module.params["mirror_hosts"] or dict(MIRROR_HOSTS)
    pairs = list(hosts.items())
    mirror_url = "https://" + hosts["docker.io"]

    run = Runner()

    path = client_file(run)
    credentials = {"file": path, "keys": [], "problem": None}
    auths = {}
    if path is None:
        credentials["problem"] = "HOME is not set"
    else:
        try:
            settings = read_settings(path)[0]
            auths = settings.get("auths") if isinstance(settings.get("auths"), dict) else {}
        except Unreadable as error:
            credentials["problem"] = shown_text(str(error))
    keys = [DOCKER_HUB_AUTH_KEY] + [host for _, host in pairs]
    credentials["keys"] = [key for key in keys if key in auths]

    # Runtimes named are read whether they run or not; otherwise those found.
    wanted = module.params["runtimes"]
    if wanted is None:
        found = find_runtimes(run)
        if "docker" not in found and (module.get_bin_path("docker")
                                      or module.get_bin_path("dockerd")):
            found.insert(0, "docker")
    else:
        found = [name for name in ("docker", "containerd", "k3s", "podman") if name in wanted]
    runtimes = []
    # What each runtime would send to each mirror host, in the order the runtimes are listed.
    sent = []
    for name in found:
        if name == "docker":
            facts, held = docker_facts(mirror_url, hosts, auths, run)
        else:
            facts, held = read_runtime(name, hosts, run)
            facts = dict(facts, runtime=name)
        runtimes.append(facts)
        sent.append((name, held))
    if not found:
        sent.append(("docker", dict((h, entry_credentials(auths.get(h))) for _, h in pairs
                                    if entry_credentials(auths.get(h)))))

    result = {"runtimes": runtimes, "credentials": credentials}
    if module.params["probe"]:
        result["probes"] = probe_all(pairs, sent, module.params["timeout"])
    module.exit_json(changed=False, ansible_facts={"zorvo_helper": result}, **result)


if __name__ == "__main__":
    main()
