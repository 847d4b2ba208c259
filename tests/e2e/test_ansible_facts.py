"""The role's facts module on one machine, as its README shows it: each mirror host reported
and probed, against mirrors that answer, that refuse the credentials and that never answer;
the role's map of mirror hosts against the program's own."""

from __future__ import annotations

import base64
import json
import re

from account_dialogue import DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, MIRRORS
from ansible_controller import A, AUTH, CLIENT_FILE, PASSWORD, ROLE
from mirror_fixtures import DAEMON, MIRROR, daemon_text, docker_host
from throwaway_host import PROJECT_DIR
from token_server import TokenServer


OTHER_AUTH = base64.b64encode(b"someone-else:other").decode()
CHALLENGED = {"status": 401, "body": '{"errors": []}'}


def basic_challenge():
    return dict(CHALLENGED, headers={"WWW-Authenticate": 'Basic realm="zorvo-test"'})


MIRROR_ROUTES = {
    # Docker Hub's mirror: a Bearer challenge, its token from the realm named, for the account.
    "docker.quelm.example/v2/": {
        "authorization": "Bearer t0k", "json": {},
        "otherwise": dict(CHALLENGED, headers={"WWW-Authenticate":
                          'Bearer realm="https://auth.quelm.example/token",'
                          'service="docker.quelm.example",scope="registry:catalog:*"'}),
    },
    "auth.quelm.example/token": {
        "authorization": "Basic " + AUTH, "json": {"token": "t0k"},
        "otherwise": {"status": 401, "body": ""},
    },
    "ghcr.quelm.example/v2/": {"authorization": "Basic " + AUTH, "json": {},
                               "otherwise": basic_challenge()},
    # This one wants another account.
    "gcr.quelm.example/v2/": {"authorization": "Basic " + OTHER_AUTH, "json": {},
                              "otherwise": basic_challenge()},
    # This one never ends its answer.
    "elastic.quelm.example/v2/": {"endless": True},
    # No credentials stored for these two: an anonymous token, and a Basic challenge.
    "quay.quelm.example/v2/": {
        "authorization": "Bearer anonymous", "json": {},
        "otherwise": dict(CHALLENGED, headers={"WWW-Authenticate":
                          'Bearer realm="https://auth.quelm.example/anonymous"'}),
    },
    "auth.quelm.example/anonymous": {"json": {"access_token": "anonymous"}},
    "mcr.quelm.example/v2/": basic_challenge(),
    # A realm over plain HTTP gets no credentials.
    "k8s.quelm.example/v2/": dict(CHALLENGED, headers={
        "WWW-Authenticate": 'Bearer realm="http://auth.quelm.example/token"'}),
}


def test_the_facts_module_reports_and_probes_each_mirror_host(host, pki):
    docker_host(host)
    host.fake("docker", f"""[ "$1 $2" = "info --format" ] && echo '["{MIRROR}/"]'; exit 0""")
    host.write(DAEMON, daemon_text({"registry-mirrors": [MIRROR, A]}))
    auths = {key: {"auth": AUTH} for key in (
        DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, "ghcr.quelm.example", "gcr.quelm.example",
        "nvcr.quelm.example", "elastic.quelm.example", "k8s.quelm.example")}
    auths["other.example"] = {"auth": AUTH}
    host.write(CLIENT_FILE, json.dumps({"auths": auths}), mode=0o600)
    answering = ["docker.quelm.example", "auth.quelm.example", "ghcr.quelm.example",
                 "gcr.quelm.example", "elastic.quelm.example", "quay.quelm.example",
                 "mcr.quelm.example", "k8s.quelm.example"]
    server = TokenServer(pki, MIRROR_ROUTES, stalled=("127.0.0.2",),
                         cert=pki.trusted.issue(answering + ["nvcr.quelm.example"]))
    server.install(host, extra_hosts={"127.0.0.1": answering, "127.0.0.2": ["nvcr.quelm.example"]})
    # As the README shows it for one machine.
    result = host.run(
        ["ansible", "all", "-i", "localhost,", "-c", "local", "-o", "-m", "zorvo_helper_facts",
         "-a", "timeout=3", "-e", "ansible_python_interpreter=/usr/bin/python3"],
        env=host.env(ANSIBLE_LIBRARY=str(ROLE / "library"),
                     ANSIBLE_MODULE_UTILS=str(ROLE / "module_utils"),
                     ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP="/tmp/ansible-local"),
        timeout=120,
    )
    output = result.stdout.decode()
    assert result.returncode == 0, output + result.stderr.decode()
    facts = json.loads(output.split(" => ", 1)[1])
    assert facts["changed"] is False
    assert AUTH not in output and PASSWORD not in output
    docker, podman = facts["runtimes"]
    assert docker == {
        "runtime": "docker", "file": DAEMON, "unit": "docker", "scope": "system",
        "mirror": "first", "daemon_uses_mirror": True, "problem": None,
        "credential_keys": sorted(k for k in auths if k.endswith(".quelm.example")),
    }
    # The machine's Podman is found too (it has no daemon: installed is enough); it has no
    # mirror, and finds the mirror hosts' entries in config.json.
    assert podman == {
        "runtime": "podman", "file": "/etc/containers/registries.conf", "problem": None,
        "mirrors": {u: {"file": None, "state": "absent"} for u in ["docker.io"] + [
            u for u, _ in MIRRORS]},
        "credential_keys": sorted(k for k in auths if k.endswith(".quelm.example")),
    }
    assert facts["credentials"] == {
        "file": CLIENT_FILE, "problem": None,
        "keys": [DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, "ghcr.quelm.example", "gcr.quelm.example",
                 "nvcr.quelm.example", "elastic.quelm.example", "k8s.quelm.example"],
    }
    probes = {p["upstream"]: p for p in facts["probes"]}
    assert [p["upstream"] for p in facts["probes"]] == ["docker.io"] + [u for u, _ in MIRRORS]
    summary = {u: (p["outcome"], p["status"], p["challenge"]) for u, p in probes.items()}
    assert summary == {
        "docker.io": ("ok", 200, "bearer"),
        "ghcr.io": ("ok", 200, "basic"),
        "gcr.io": ("refused", 401, "basic"),
        "nvcr.io": ("error", None, "none"),
        "quay.io": ("ok", 200, "bearer"),
        "docker.elastic.co": ("ok", 200, "none"),
        "mcr.microsoft.com": ("no credentials", 401, "basic"),
        "registry.k8s.io": ("error", None, "bearer"),
    }, facts["probes"]
    # The one that never answers is given up at its time limit.
    assert "timed out" in probes["nvcr.io"]["error"]
    assert 2500 <= probes["nvcr.io"]["ms"] < 6000
    assert all(isinstance(p["ms"], int) for p in facts["probes"])
    # The credentials went where a challenge asked for them, and nowhere else.
    sent = {(r["sni"], r["target"].split("?")[0], dict(r["headers"]).get("Authorization"))
            for r in TokenServer.requests(host)}
    assert sent == {
        ("docker.quelm.example", "/v2/", None),
        ("auth.quelm.example", "/token", "Basic " + AUTH),
        ("docker.quelm.example", "/v2/", "Bearer t0k"),
        ("ghcr.quelm.example", "/v2/", None),
        ("ghcr.quelm.example", "/v2/", "Basic " + AUTH),
        ("gcr.quelm.example", "/v2/", None),
        ("gcr.quelm.example", "/v2/", "Basic " + AUTH),
        ("elastic.quelm.example", "/v2/", None),
        ("quay.quelm.example", "/v2/", None),
        ("auth.quelm.example", "/anonymous", None),
        ("quay.quelm.example", "/v2/", "Bearer anonymous"),
        ("mcr.quelm.example", "/v2/", None),
        ("k8s.quelm.example", "/v2/", None),
    }
    assert probes["registry.k8s.io"]["error"] == (
        "not an HTTPS URL: http://auth.quelm.example/token"
    )
    assert "quay.quelm.example" not in json.dumps(facts["credentials"])
    [token_request] = [r for r in TokenServer.requests(host) if r["target"].startswith("/token")]
    assert token_request["target"] == (
        "/token?service=docker.quelm.example&scope=registry%3Acatalog%3A%2A"
    )


def test_the_mirror_hosts_are_the_programs_own():
    """The role's map, and the modules' copy for ad hoc use, against src/app/Settings.hpp:
    docker.io's mirror is MirrorURL's host, then MirrorHosts in its order."""
    settings = (PROJECT_DIR / "src" / "app" / "Settings.hpp").read_text()
    mirror_url = re.search(r'MirrorURL = "https://([^"/]+)"', settings).group(1)
    table = settings[settings.index("MirrorHosts{{"):]
    table = table[:table.index("}};")]
    program = [("docker.io", mirror_url)] + re.findall(r'\{"([^"]+)", "([^"]+)"\}', table)
    assert len(program) == 8

    import yaml  # ansible-core's own dependency

    role_vars = yaml.safe_load((ROLE / "vars" / "main.yml").read_text())
    assert list(role_vars["zorvo_helper_mirror_hosts"].items()) == program
    copy = (ROLE / "module_utils" / "zorvo_helper_docker.py").read_text()
    listed = copy[copy.index("MIRROR_HOSTS = ["):]
    listed = listed[:listed.index("]\n")]
    assert re.findall(r'\("([^"]+)", "([^"]+)"\)', listed) == program
