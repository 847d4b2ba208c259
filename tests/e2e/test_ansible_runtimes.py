"""The Ansible role's runtimes beside Docker, applied by ansible-playbook over SSH to a fleet of
throwaway hosts, against a real registry as the service's mirror: containerd 1.6 (its own
daemon, the CRI plugin's image pulls), Podman 4.3 and k3s/RKE2's registries.yaml. Each fleet
is run first with --check, then for real, then again with no change, then with absent."""

from __future__ import annotations

import base64
import json
import os
import re
import shlex
import subprocess
import time
import tomllib
from pathlib import Path

import pytest
import yaml

import containerd_peer
from ansible_controller import ACCOUNT, Controller, write_dist
from mirror_peer import MIRROR_ADDRESS, PASSWORD, USER, Mirror
from ssh_fleet import Fleet
from throwaway_host import PROJECT_DIR, changed_paths, snapshot, upper_path
from token_server import TOKEN_PATH, TokenServer

TASK = "zorvo_helper : "
PROGRAM = "/usr/local/bin/zorvo-helper"
CLIENT_FILE = "/root/.docker/config.json"
CONTAINERD_TASK = TASK + "Put the Quelm mirrors into containerd's hosts.toml files"
STALE_TASK = TASK + "Restart containerd when it runs with an older config.toml"
CONFIG = "/etc/containerd/config.toml"
ALT_CONFIG = "/etc/containerd/node.toml"
HOSTS_DIR = "/etc/containerd/certs.d"
DEBIAN_CONFIG = Path(CONFIG).read_text() if Path(CONFIG).exists() else (
    'version = 2\n\n[plugins]\n  [plugins."io.containerd.grpc.v1.cri"]\n'
    '    [plugins."io.containerd.grpc.v1.cri".cni]\n      bin_dir = "/usr/lib/cni"\n'
)
MIRRORS = {
    "docker.io": "docker.quelm.example", "ghcr.io": "ghcr.quelm.example",
    "gcr.io": "gcr.quelm.example", "nvcr.io": "nvcr.quelm.example",
    "quay.io": "quay.quelm.example", "docker.elastic.co": "elastic.quelm.example",
    "mcr.microsoft.com": "mcr.quelm.example", "registry.k8s.io": "k8s.quelm.example",
}
LEGACY = (
    'version = 2\n\n[plugins."io.containerd.grpc.v1.cri".registry.mirrors."docker.io"]\n'
    '  endpoint = ["https://mirror.example"]\n'
)
FOREIGN_HOSTS = (
    '# our own cache first\nserver = "https://registry-1.docker.io"\n\n'
    '# the cache in the rack\n[host."https://cache.example"]\n  capabilities = ["pull"]\n'
)


def ssh(fleet: Fleet, host, command: str, timeout: float = 120) -> subprocess.CompletedProcess:
    """A command run in the host as the role's modules are, over its SSH server."""
    return fleet.run(
        ["ssh", "-F", "/dev/null", "-i", str(fleet.client_key),
         "-o", f"UserKnownHostsFile={fleet.known_hosts}", "-o", "GlobalKnownHostsFile=/dev/null",
         "-o", "StrictHostKeyChecking=yes", "-o", "IdentitiesOnly=yes",
         f"root@{host.address}", command],
        env={"PATH": "/usr/bin:/bin", "HOME": str(fleet.dir)}, timeout=timeout,
    )


MODULE_UTILS = PROJECT_DIR / "contrib" / "ansible" / "roles" / "zorvo_helper" / "module_utils"
# The role's reading of the runtimes, as zorvo_helper_facts calls it, run on the host.
READ_FACTS = (
    "import json, sys\n"
    "import ansible.module_utils as utils\n"
    f"utils.__path__.append({str(MODULE_UTILS)!r})\n"
    "from ansible.module_utils.zorvo_helper_runtime_facts import find_runtimes, runtime_facts\n"
    "print(json.dumps([find_runtimes(), runtime_facts(sys.argv[1], json.loads(sys.argv[2]))]))\n"
)


def facts(fleet: Fleet, host, runtime: str) -> tuple[list[str], dict]:
    """(the runtimes found on the host, what runtime has of the mirrors)."""
    result = ssh(fleet, host, f"/usr/bin/python3 -c {shlex.quote(READ_FACTS)} {runtime}"
                 f" {shlex.quote(json.dumps(MIRRORS))}")
    assert result.returncode == 0, result.stderr
    found, read = json.loads(result.stdout)
    return found, read


def states(read: dict) -> dict[str, str]:
    return {upstream: m["state"] for upstream, m in read["mirrors"].items()}


def mirror_host(fleet, pki, directory: Path) -> Mirror:
    mirror = Mirror(fleet, pki, directory, sorted(MIRRORS.values()))
    mirror.start()
    mirror.push("library/busybox", "served by the mirror for docker.io\n")
    mirror.push("pause", "served by the mirror for registry.k8s.io\n")
    mirror.push("podman/stable", "served by the mirror for quay.io\n")
    return mirror


def networked(host, pki, mirror: Mirror) -> None:
    """The host finds the mirror host names at the mirror and trusts its CA."""
    host.write("/etc/hosts", "127.0.0.1 localhost\n" + mirror.hosts_line())
    host.write("/etc/ssl/certs/ca-certificates.crt", pki.bundle())


def host_vars(controller: Controller, name: str, text: str) -> None:
    path = controller.host_vars / f"{name}.yml"
    path.write_text((path.read_text() if path.exists() else "") + text)


def outcomes(play, task: str) -> dict[str, str]:
    """The task's outcome on each host that ran it."""
    return {h: o for h, o in play.tasks.get(task, {}).items() if o != "skipping"}


def results(play, task: str) -> dict[str, dict]:
    """The result the task gave on each host, as -vvv shows it after the outcome line."""
    found: dict[str, dict] = {}
    current = None
    lines = play.output.splitlines()
    for i, line in enumerate(lines):
        # A handler's banner ends the task before it: the handlers' results are theirs.
        if m := re.match(r"(?:TASK|RUNNING HANDLER) \[(.*)\] \*+$", line):
            current = m.group(1)
        elif current == task and (m := re.match(r"(?:ok|changed|fatal): \[([^\]]+)\]"
                                                r"(?:: FAILED!)? => \{$", line)):
            end = lines.index("}", i)
            found[m.group(1)] = json.loads("{" + "\n".join(lines[i + 1:end + 1]))
    return found


def predicted_as_done(check, first, task: str, before: dict, after: dict) -> None:
    """The files the check run named for each host are those the real run changed, apart from
    the directories made for them, the backups and the program the role installs."""
    predicted = {h: set(r.get("files", [])) for h, r in results(check, task).items()}
    assert any(predicted.values()), check.output
    assert predicted == {h: set(r.get("files", [])) for h, r in results(first, task).items()}
    for name, files in predicted.items():
        changed = changed_paths(before[name], after[name]) - {PROGRAM}
        assert files <= changed, name
        rest = changed - files
        assert all(p.endswith("~") or any(f.startswith(p + "/") for f in files)
                   for p in rest), (name, rest)


@pytest.fixture
def fleet(tmp_path):
    with Fleet(tmp_path / "fleet") as made:
        yield made


def test_containerd_gets_the_mirrors_and_the_account_and_pulls_through_them(
        fleet, tmp_path, pki):
    mirror = mirror_host(fleet, pki, tmp_path / "mirror")
    kube = fleet.add("kube")
    wrong = fleet.add("wrong")
    legacy = fleet.add("legacy")
    foreign = fleet.add("foreign")
    kube.write(CONFIG, DEBIAN_CONFIG)
    kube.hook("setup.sh", containerd_peer.install(kube))
    # This one's containerd names its file on its command line.
    wrong.write(ALT_CONFIG, DEBIAN_CONFIG)
    wrong.remove(CONFIG)
    wrong.hook("setup.sh", containerd_peer.install(wrong, f"-c {ALT_CONFIG}"))
    legacy.write(CONFIG, LEGACY)
    foreign.write(CONFIG, 'version = 2\n[plugins."io.containerd.grpc.v1.cri".registry]\n'
                  f'  config_path = "{HOSTS_DIR}:/etc/docker/certs.d"\n')
    foreign.write(f"{HOSTS_DIR}/docker.io/hosts.toml", FOREIGN_HOSTS)
    for host in fleet.hosts:
        networked(host, pki, mirror)
        if host not in (kube, wrong):
            host.fake("systemctl", containerd_peer.SYSTEMCTL)
    fleet.start()

    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))
    for host in fleet.hosts:
        if host is not foreign:
            controller.give_account(host.name)
        host_vars(controller, host.name, "zorvo_helper_runtimes: [containerd]\n")
    host_vars(controller, "wrong", "zorvo_helper_password: not the password\n")

    # Without the role's files the pulls go to the upstreams, which this network lacks.
    before = ssh(fleet, kube, "ctr images pull --hosts-dir /etc/containerd/certs.d"
                 f" --user {shlex.quote(USER + ':' + PASSWORD)} docker.io/library/busybox:latest")
    assert before.returncode != 0 and b"registry-1.docker.io" in before.stderr, before.stderr
    assert mirror.manifest_requests() == []
    refused = ssh(fleet, kube, containerd_peer.cri_pull("registry.k8s.io/pause:latest"))
    assert refused.returncode == 1, refused.stdout

    fresh = {h.name: snapshot(h) for h in fleet.hosts}
    check = controller.play("--check", "--diff")
    assert {h.name: changed_paths(fresh[h.name], snapshot(h)) for h in fleet.hosts} == {
        h.name: set() for h in fleet.hosts}, check.output
    assert "<redacted>" in check.output

    first = controller.play("--diff")
    assert outcomes(first, CONTAINERD_TASK) == {
        "kube": "changed", "wrong": "changed", "legacy": "fatal", "foreign": "changed",
    }, first.output
    assert outcomes(check, CONTAINERD_TASK) == outcomes(first, CONTAINERD_TASK), check.output
    predicted_as_done(check, first, CONTAINERD_TASK, fresh,
                      {h.name: snapshot(h) for h in fleet.hosts})
    assert "registry.mirrors table (docker.io)" in first.output

    # config.toml: the old text and the hosts directory, no account; its mode as it was.
    text = kube.text(CONFIG)
    assert text.startswith(DEBIAN_CONFIG)
    added = text[len(DEBIAN_CONFIG):]
    assert 'config_path = "/etc/containerd/certs.d"\n' in added
    assert "configs" not in added and PASSWORD not in text
    assert kube.stat(CONFIG).st_mode & 0o777 == 0o644
    # The account is in the mirror's header table of each hosts.toml, root's alone.
    wrong_header = base64.b64encode(f"{USER}:not the password".encode()).decode()
    assert f'Authorization = "Basic {wrong_header}"' in wrong.text(
        f"{HOSTS_DIR}/docker.io/hosts.toml")
    assert not wrong.exists(CONFIG)
    backups = [n for n in kube.listdir("/etc/containerd") if n.startswith("config.toml.")]
    assert len(backups) == 1 and kube.text(f"/etc/containerd/{backups[0]}") == DEBIAN_CONFIG
    assert sorted(kube.listdir(HOSTS_DIR)) == sorted(MIRRORS)
    docker_hosts = kube.text(f"{HOSTS_DIR}/docker.io/hosts.toml")
    assert docker_hosts.startswith("# Written by zorvo-helper's Ansible role")
    header = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    assert docker_hosts.endswith(
        'server = "https://registry-1.docker.io"\n\n[host."https://docker.quelm.example"]\n'
        '  capabilities = ["pull", "resolve"]\n'
        '  [host."https://docker.quelm.example".header]\n'
        f'    Authorization = "Basic {header}"\n')
    assert kube.stat(f"{HOSTS_DIR}/docker.io/hosts.toml").st_mode & 0o777 == 0o600
    # Someone else's file keeps everything, the mirror's table put before theirs; a config_path
    # that is set already is left alone, so that, without an account, containerd is not
    # restarted there.
    assert foreign.text(f"{HOSTS_DIR}/docker.io/hosts.toml") == (
        '# our own cache first\nserver = "https://registry-1.docker.io"\n\n'
        "# The Quelm mirror, put first by zorvo-helper's Ansible role; taken out with "
        "zorvo_helper_state=absent.\n"
        '[host."https://docker.quelm.example"]\n  capabilities = ["pull", "resolve"]\n\n'
        '# the cache in the rack\n[host."https://cache.example"]\n  capabilities = ["pull"]\n'
    )
    assert ["systemctl", "restart", "containerd"] not in foreign.calls()
    assert changed_paths(fresh["foreign"], snapshot(foreign)) == {
        f"{HOSTS_DIR}/{upstream}" for upstream in MIRRORS if upstream != "docker.io"} | {
        f"{HOSTS_DIR}/{upstream}/hosts.toml" for upstream in MIRRORS} | {PROGRAM}
    # A legacy mirrors table: the host failed before anything of containerd's changed.
    assert changed_paths(fresh["legacy"], snapshot(legacy)) == {PROGRAM}

    # containerd was restarted with the new file, and its CRI plugin loaded.
    assert kube.calls().count(["systemctl", "restart", "containerd"]) == 1
    plugins = ssh(fleet, kube, "ctr plugins ls")
    assert any(line.split()[:2] == ["io.containerd.grpc.v1", "cri"] and line.split()[3] == "ok"
               for line in plugins.stdout.decode().splitlines()), plugins.stdout

    # ctr with the role's hosts directory and no --user, and the CRI plugin: both are served
    # by the mirror as the account, which only the hosts.toml headers hold.
    for image in ("docker.io/library/busybox:latest", "registry.k8s.io/pause:latest"):
        pulled = ssh(fleet, kube, f"ctr images pull --hosts-dir {HOSTS_DIR} {image}")
        assert pulled.returncode == 0, pulled.stderr
    cri = ssh(fleet, kube, containerd_peer.cri_pull("registry.k8s.io/pause:latest"))
    assert cri.returncode == 0 and cri.stdout.startswith(b"pulled: sha256:"), cri.stdout
    refused = ssh(fleet, wrong, containerd_peer.cri_pull("docker.io/library/busybox:latest"))
    assert refused.returncode == 1, refused.stdout
    served = mirror.manifest_requests()
    assert ("docker.quelm.example", "library/busybox", 200) in served
    assert ("k8s.quelm.example", "pause", 200) in served

    # What the facts module reads: the mirror first everywhere, the account's keys, no values.
    found, read = facts(fleet, kube, "containerd")
    assert found == ["containerd", "podman"]
    assert read == {
        "file": CONFIG, "hosts_dir": HOSTS_DIR, "problem": None,
        "credential_keys": sorted(MIRRORS.values()),
        "mirrors": {u: {"file": f"{HOSTS_DIR}/{u}/hosts.toml", "state": "first"}
                    for u in MIRRORS},
    }
    assert states(facts(fleet, foreign, "containerd")[1])["docker.io"] == "first"
    assert "registry.mirrors table (docker.io)" in facts(fleet, legacy, "containerd")[1]["problem"]

    done = {h.name: snapshot(h) for h in fleet.hosts}
    second = controller.play()
    assert outcomes(second, CONTAINERD_TASK) == {
        "kube": "ok", "wrong": "ok", "legacy": "fatal", "foreign": "ok"}, second.output
    assert {h.name: changed_paths(done[h.name], snapshot(h)) for h in fleet.hosts
            if h is not kube and h is not wrong} == {"legacy": set(), "foreign": set()}
    assert kube.calls().count(["systemctl", "restart", "containerd"]) == 1

    # A containerd that runs with an older config.toml than the one there (its restart failed,
    # or the run ended before its handlers) is restarted on the next run.
    later = time.time() + 30
    os.utime(upper_path(kube, CONFIG), (later, later))
    mended = controller.play()
    assert outcomes(mended, CONTAINERD_TASK)["kube"] == "ok", mended.output
    assert outcomes(mended, STALE_TASK) == {"kube": "changed"}, mended.output
    assert kube.calls().count(["systemctl", "restart", "containerd"]) == 2

    third = controller.play("-e", "zorvo_helper_state=absent")
    assert outcomes(third, CONTAINERD_TASK)["kube"] == "changed", third.output
    assert kube.text(CONFIG) == DEBIAN_CONFIG
    assert kube.listdir(HOSTS_DIR) == []
    assert foreign.text(f"{HOSTS_DIR}/docker.io/hosts.toml") == FOREIGN_HOSTS
    assert kube.calls().count(["systemctl", "restart", "containerd"]) == 3
    read = facts(fleet, kube, "containerd")[1]
    assert set(states(read).values()) == {"absent"} and read["credential_keys"] == []
    for play in (check, first, second, mended, third):
        assert PASSWORD not in play.output and PASSWORD not in play.log


PODMAN_TASK = TASK + "Put the Quelm mirrors into a registries.conf.d drop-in"
REGISTRIES = "/etc/containers/registries.conf"
DROPINS = "/etc/containers/registries.conf.d"
V1 = '[registries.search]\nregistries = ["docker.io", "quay.io"]\n'
EARLIER = ('[[registry]]\nprefix = "quay.io"\nlocation = "quay.io"\nmirror-by-digest-only = false\n'
           '\n[[registry.mirror]]\nlocation = "quay-cache.example"\ninsecure = true\n')
LATER = '[[registry]]\nprefix = "docker.io"\nlocation = "docker.io"\n'
# Podman without systemd: its own storage on the host's overlay, events in a file.
PODMAN_FILES = {
    "/etc/containers/storage.conf":
        '[storage]\ndriver = "vfs"\nrunroot = "/run/containers/storage"\n'
        'graphroot = "/var/lib/containers/storage"\n',
    "/etc/containers/containers.conf":
        '[engine]\nevents_logger = "file"\ncgroup_manager = "cgroupfs"\n',
}
# CRI-O and the Podman API service run on these hosts.
PODMAN_SYSTEMCTL = """\
case "$1" in
  is-active) shift; for unit; do
      case "$unit" in crio|podman.service) echo active ;; *) echo inactive ;; esac
    done ;;
  show) echo "Id=$2.service"; echo "LoadState=loaded"; echo "ActiveState=active" ;;
esac
exit 0
"""


def test_podman_gets_a_dropin_in_force_and_pulls_with_the_account_steps_entries(
        fleet, tmp_path, pki):
    mirror = mirror_host(fleet, pki, tmp_path / "mirror")
    pod = fleet.add("pod")
    old = fleet.add("old")
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}, addresses=("127.0.0.1",)).install(
        pod, extra_hosts={MIRROR_ADDRESS: sorted(MIRRORS.values())})
    networked(old, pki, mirror)
    pod.write(f"{DROPINS}/10-local.conf", EARLIER)
    pod.write(f"{DROPINS}/60-later.conf", LATER)
    old.write(REGISTRIES, V1)
    for host in fleet.hosts:
        for path, text in PODMAN_FILES.items():
            host.write(path, text)
        host.fake("systemctl", PODMAN_SYSTEMCTL)
        if host.exists(CLIENT_FILE):
            host.remove(CLIENT_FILE)
    fleet.start()
    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))
    # auto finds Podman installed, and nothing else running.
    host_vars(controller, "pod", "zorvo_helper_runtimes: [auto]\n")
    host_vars(controller, "old", "zorvo_helper_runtimes: [podman]\n")
    pull = "podman pull --quiet {}"

    fresh = {h.name: snapshot(h) for h in fleet.hosts}
    check = controller.play("--check", "--diff")
    assert {h.name: changed_paths(fresh[h.name], snapshot(h)) for h in fleet.hosts} == {
        h.name: set() for h in fleet.hosts}, check.output

    first = controller.play()
    assert outcomes(first, PODMAN_TASK) == {"pod": "changed", "old": "fatal"}, first.output
    assert outcomes(check, PODMAN_TASK) == outcomes(first, PODMAN_TASK), check.output
    predicted_as_done(check, first, PODMAN_TASK, fresh, {h.name: snapshot(h) for h in fleet.hosts})
    assert "is in the v1 format" in first.output
    assert changed_paths(fresh["old"], snapshot(old)) == {PROGRAM}
    # Read after 60-later.conf, which has a table for docker.io: not 50-, but 60-zorvo-helper.
    own = f"{DROPINS}/60-zorvo-helper.conf"
    assert changed_paths(fresh["pod"], snapshot(pod)) == {PROGRAM, own}
    tables = {t["prefix"]: t for t in tomllib.loads(pod.text(own))["registry"]}
    assert list(tables) == list(MIRRORS)
    assert tables["docker.io"] == {"prefix": "docker.io", "location": "docker.io",
                                   "mirror": [{"location": "docker.quelm.example"}]}
    assert tables["quay.io"] == {
        "prefix": "quay.io", "location": "quay.io", "mirror-by-digest-only": False,
        "mirror": [{"location": "quay.quelm.example"},
                   {"location": "quay-cache.example", "insecure": True}]}
    assert pod.calls().count(["systemctl", "reload", "crio"]) == 1
    assert pod.calls().count(["systemctl", "restart", "podman.service"]) == 1

    # The mirror is asked first, and refuses a pull without credentials.
    refused = ssh(fleet, pod, pull.format("docker.io/library/busybox:latest"))
    assert refused.returncode != 0, refused.stderr
    assert ("docker.quelm.example", "library/busybox", 401) in mirror.manifest_requests()

    controller.give_account("pod", "zorvo_helper_runtimes: [auto]\n")
    second = controller.play()
    assert outcomes(second, PODMAN_TASK) == {"pod": "ok", "old": "fatal"}, second.output
    # The account step wrote Docker's config.json, where Podman finds the mirror hosts' entries.
    assert set(MIRRORS.values()) <= set(json.loads(pod.text(CLIENT_FILE))["auths"])
    for image, (name, repository) in {
        "docker.io/library/busybox:latest": ("docker.quelm.example", "library/busybox"),
        "quay.io/podman/stable:latest": ("quay.quelm.example", "podman/stable"),
    }.items():
        pulled = ssh(fleet, pod, pull.format(image))
        assert pulled.returncode == 0, pulled.stderr
        assert (name, repository, 200) in mirror.manifest_requests()

    found, read = facts(fleet, pod, "podman")
    assert found == ["podman"]
    assert read["file"] == own and read["problem"] is None
    assert states(read) == {u: "first" for u in MIRRORS}
    assert read["credential_keys"] == sorted(MIRRORS.values())
    assert "v1 format" in facts(fleet, old, "podman")[1]["problem"]

    done = snapshot(pod)
    third = controller.play()
    assert outcomes(third, PODMAN_TASK) == {"pod": "ok", "old": "fatal"}, third.output
    assert changed_paths(done, snapshot(pod)) <= {"/var/lib/containers", CLIENT_FILE}
    assert pod.calls().count(["systemctl", "reload", "crio"]) == 1

    gone = controller.play("-e", "zorvo_helper_state=absent")
    assert outcomes(gone, PODMAN_TASK) == {"pod": "changed", "old": "fatal"}, gone.output
    assert not pod.exists(own)
    assert pod.text(f"{DROPINS}/60-later.conf") == LATER
    assert pod.calls().count(["systemctl", "reload", "crio"]) == 2
    assert pod.calls().count(["systemctl", "restart", "podman.service"]) == 2
    assert states(facts(fleet, pod, "podman")[1]) == {u: "absent" for u in MIRRORS}
    for play in (check, first, second, third, gone):
        assert PASSWORD not in play.output and PASSWORD not in play.log


K3S_TASK = TASK + "Put the Quelm mirrors into k3s's or RKE2's registries.yaml"
K3S_FILE = "/etc/rancher/k3s/registries.yaml"
RKE2_FILE = "/etc/rancher/rke2/registries.yaml"
K3S_OWN = """\
# the rack's pull-through cache, for Docker Hub only
mirrors:
  docker.io:
    endpoint:
      - "https://cache.example:5000"
configs:
  "cache.example:5000":
    tls:
      insecure_skip_verify: true
"""


def units(active: str) -> str:
    """A fake systemctl for which the unit given is the active one."""
    return f"""\
case "$1" in
  is-active) shift; for unit; do [ "$unit" = {active} ] && echo active || echo inactive; done ;;
  show) echo "Id=$2.service"; echo "LoadState=loaded"; echo "ActiveState=active" ;;
esac
exit 0
"""


def test_k3s_and_rke2_get_the_mirrors_in_registries_yaml_and_are_restarted(fleet, tmp_path):
    server = fleet.add("server")
    agent = fleet.add("agent")
    mixed = fleet.add("mixed")
    server.write(K3S_FILE, K3S_OWN, mode=0o644)
    server.fake("systemctl", units("k3s"))
    agent.fake("systemctl", units("rke2-agent"))
    mixed.fake("systemctl", units("k3s-agent"))
    fleet.start()
    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))
    controller.give_account("server", "zorvo_helper_runtimes: [k3s]\n"
                            "zorvo_helper_registries: {gcr.io: false}\n")
    host_vars(controller, "agent", "zorvo_helper_runtimes: [k3s]\n")
    host_vars(controller, "mixed", "zorvo_helper_runtimes: [containerd]\n")

    fresh = {h.name: snapshot(h) for h in fleet.hosts}
    check = controller.play("--check", "--diff")
    assert {h.name: changed_paths(fresh[h.name], snapshot(h)) for h in fleet.hosts} == {
        h.name: set() for h in fleet.hosts}, check.output
    assert "<redacted>" in check.output

    first = controller.play()
    assert outcomes(first, K3S_TASK) == {"server": "changed", "agent": "changed"}, first.output
    assert outcomes(check, K3S_TASK) == outcomes(first, K3S_TASK)
    predicted_as_done(check, first, K3S_TASK, fresh, {h.name: snapshot(h) for h in fleet.hosts})
    # containerd's files on a k3s node are k3s's: refused, with the reason.
    assert outcomes(first, CONTAINERD_TASK) == {"mixed": "fatal"}
    assert "this is a k3s node" in first.output
    assert changed_paths(fresh["mixed"], snapshot(mixed)) == {PROGRAM}

    endpoints = {upstream: ["https://" + host] for upstream, host in MIRRORS.items()}
    assert yaml.safe_load(server.text(K3S_FILE)) == {
        "mirrors": {upstream: {"endpoint": e + (["https://cache.example:5000"]
                                               if upstream == "docker.io" else [])}
                    for upstream, e in endpoints.items()},
        "configs": {
            "cache.example:5000": {"tls": {"insecure_skip_verify": True}},
            **{host: {"auth": {"username": ACCOUNT, "password": PASSWORD}}
               for upstream, host in MIRRORS.items() if upstream != "gcr.io"},
        },
    }
    assert list(yaml.safe_load(server.text(K3S_FILE))["mirrors"]) == list(MIRRORS)
    assert server.stat(K3S_FILE).st_mode & 0o777 == 0o600
    [backup] = [n for n in server.listdir("/etc/rancher/k3s") if n != "registries.yaml"]
    assert server.text(f"/etc/rancher/k3s/{backup}") == K3S_OWN
    assert "comments of /etc/rancher/k3s/registries.yaml are not carried over" in first.output
    assert yaml.safe_load(agent.text(RKE2_FILE)) == {
        "mirrors": {upstream: {"endpoint": e} for upstream, e in endpoints.items()}}
    assert not agent.exists(K3S_FILE)
    restarts = {"server": [["systemctl", "restart", "k3s"]],
                "agent": [["systemctl", "restart", "rke2-agent"]], "mixed": []}
    assert {h.name: [c for c in h.calls() if c[1] == "restart"] for h in fleet.hosts} == restarts

    found, read = facts(fleet, server, "k3s")
    assert "k3s" in found and "containerd" not in found
    assert read["file"] == K3S_FILE and states(read) == {u: "first" for u in MIRRORS}
    assert read["credential_keys"] == sorted(h for u, h in MIRRORS.items() if u != "gcr.io")
    read = facts(fleet, agent, "k3s")[1]
    assert read["file"] == RKE2_FILE and read["credential_keys"] == []

    done = {h.name: snapshot(h) for h in fleet.hosts}
    second = controller.play()
    assert outcomes(second, K3S_TASK) == {"server": "ok", "agent": "ok"}, second.output
    assert {h.name: changed_paths(done[h.name], snapshot(h)) for h in fleet.hosts} == {
        h.name: set() for h in fleet.hosts}
    assert {h.name: [c for c in h.calls() if c[1] == "restart"] for h in fleet.hosts} == restarts

    # The tag runs k3s's step alone: containerd's is not even tried on the mixed host.
    gone = controller.play("--tags", "k3s", "-e", "zorvo_helper_state=absent")
    assert outcomes(gone, K3S_TASK) == {"server": "changed", "agent": "changed"}, gone.output
    assert CONTAINERD_TASK not in gone.tasks
    assert yaml.safe_load(server.text(K3S_FILE)) == yaml.safe_load(K3S_OWN)
    assert not agent.exists(RKE2_FILE)
    assert agent.calls().count(["systemctl", "restart", "rke2-agent"]) == 2
    for play in (check, first, second, gone):
        assert PASSWORD not in play.output and PASSWORD not in play.log
