"""Docker of today's versions as the role and the program meet it: Docker 28.5.2 (Debian sid)
and 26.1.5 (Debian 13) on the containerd image store and on the classic one, each pull checked
in the mirror's record with the user its credentials named.

On the containerd store dockerd sends docker.io pulls to registry-mirrors without config.json's
account, and the mirror refuses them; Docker 28 takes the mirrors with the account from the
hosts.toml files the role writes into /etc/docker/certs.d, and Docker 26 reads none, so the role
fails such a host with what to do. The role runs from the root's own ansible-playbook (2.22 in
sid, 2.19 in Debian 13) on the root's host itself.
"""

from __future__ import annotations

import base64
import json
import re

import pytest

from debian_roots import DEBIAN13, DEBIAN_SID
from docker_root_peer import (
    CONTROL, DAEMON_FILE, PASSWORD, PROGRAM, STORE_ON, USER, DockerRootHost, pull,
)
from throwaway_host import PROJECT_DIR, TEST_DIR

ROLE_DIR = PROJECT_DIR / "contrib" / "ansible" / "roles"
MIRROR = "https://docker.quelm.example"
OTHER = "https://b.example"
PLAY = TEST_DIR + "/play.yml"
VARS = TEST_DIR + "/vars-{}.yml"
HOSTS_TOML = "/etc/docker/certs.d/{}/hosts.toml"
NOTICE = ("检测到Docker使用containerd镜像存储，该存储拉取镜像时不会把账号交给镜像加速器，"
          "请参阅README的“Docker's containerd image store”一节")
STORE_TASK = "zorvo_helper : Give Docker's containerd image store the mirrors and the account"

PLAY_TEXT = """\
- hosts: localhost
  connection: local
  gather_facts: false
  roles:
    - zorvo_helper
"""


def role_vars(name: str, password: str = PASSWORD, **more) -> tuple[str, str]:
    """(path, text) of a variables file for one run of the role."""
    settings = {"zorvo_helper_runtimes": ["docker"], "zorvo_helper_account": USER,
                "zorvo_helper_password": password, "zorvo_helper_registries": {}, **more}
    return VARS.format(name), json.dumps(settings)


def play(name: str, *extra: str, variables: str | None = None) -> str:
    """Shell lines of one role run named name, with the variables file of that name (or of
    variables), its output and exit status marked."""
    return (
        f"echo '== play {name}'\n"
        f"ANSIBLE_ROLES_PATH={ROLE_DIR} ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP=/tmp/ansible-local"
        f" ANSIBLE_HOME=/tmp/ansible-home ansible-playbook -i localhost, --skip-tags"
        f" install,account -e @{VARS.format(variables or name)}"
        " -e ansible_python_interpreter=/usr/bin/python3"
        f" {' '.join(extra)} {PLAY} 2>&1\n"
        f"echo \"== rc $?\"\n"
    )


def played(output: str) -> dict[str, tuple[int, str]]:
    """Each play's exit status and output, by name."""
    found = {}
    for name, text, rc in re.findall(r"== play (\S+)\n(.*?)== rc (\d+)\n", output, re.S):
        found[name] = (int(rc), text)
    return found


def recap(text: str) -> dict[str, int]:
    line = re.search(r"localhost\s+: (.*)", text).group(1)
    return {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", line)}


# The facts module's import of ansible.module_utils.six, which 2.22 deprecates, is the
# ansible-core tests' to prove gone; any other warning fails these tests.
SIX = ("ansible.module_utils.six", "Deprecation warnings can be disabled")


def warnings(text: str) -> list[str]:
    return [line for line in text.splitlines()
            if "WARNING" in line and not any(known in line for known in SIX)]


def give_client_account(peer: DockerRootHost) -> None:
    """config.json as config:account writes it with the account in the Docker Hub slot too,
    whose entry is the one the classic store sends to docker.io's mirror."""
    entry = {"auth": base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()}
    peer.root.write("/root/.docker/config.json", json.dumps({"auths": {
        "docker.quelm.example": entry, "https://index.docker.io/v1/": entry}}), mode=0o600)


def peer_host(host, pki, recipe, settings: dict) -> DockerRootHost:
    peer = DockerRootHost(host, pki, recipe, settings=settings)
    peer.root.write(PLAY, PLAY_TEXT)
    return peer


def test_docker_28_on_the_containerd_store_pulls_as_the_account_after_the_role(host, pki):
    peer = peer_host(host, pki, DEBIAN_SID, {**STORE_ON, "registry-mirrors": [OTHER]})
    give_client_account(peer)
    for name, password in (("good", PASSWORD), ("wrong", "not the password")):
        path, text = role_vars(name, password)
        peer.root.write(path, text)
    path, text = role_vars("absent", zorvo_helper_state="absent")
    peer.root.write(path, text)
    peer.install()
    result = peer.run(
        # The program's daemon file and config.json's account, without the role's files.
        f"{PROGRAM} config:mirror <<<y >/dev/null\n"
        "echo '== before'\n" + pull("alpha:1") + " 2>&1\n"
        + play("check", "--check", "--diff", variables="good") + "ls /etc/docker/certs.d 2>&1\n"
        + play("good") + play("again", variables="good")
        + "echo '== after'\n" + pull("alpha:1") + " 2>&1\n"
        + pull("ghcr.io/owner/beta:1") + " 2>&1\n"
        + "docker info --format '{{json .DriverStatus}}'\n"
        + "stat -c '%a %U %n' /etc/docker/certs.d/*/hosts.toml\n"
        + play("wrong")
        + "docker rmi -f alpha:1 >/dev/null\n"
        + "echo '== refused'\n" + pull("alpha:1") + " 2>&1\n"
        + play("absent") + "ls /etc/docker/certs.d 2>&1\n",
        timeout=900,
    )
    out = result.stdout.decode()
    assert result.returncode == 0, out + result.stderr.decode()
    # "again" reuses the variables of "good": a second run with no change.
    runs = played(out)
    assert set(runs) == {"check", "good", "again", "wrong", "absent"}, out
    for name, (rc, text) in runs.items():
        assert rc == 0, text
        assert warnings(text) == [], text
    assert recap(runs["again"][1])["changed"] == 0, runs["again"][1]
    # Check mode predicts the change and makes none; its diff shows no secret.
    checked = runs["check"][1]
    assert "changed: [localhost]" in checked.split(STORE_TASK)[1].split("TASK")[0], checked
    assert 'Authorization = "Basic <redacted>"' in checked, checked
    auth = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    assert all(auth not in text and PASSWORD not in text for _, text in runs.values())
    assert "No such file or directory" in out.split("== play good\n")[0].split("== rc 0\n")[-1]
    assert "changed: [localhost]" in runs["good"][1].split(STORE_TASK)[1].split("TASK")[0]

    before, rest = out.split("== after\n", 1)
    assert "no basic auth credentials" in before, before
    assert '[["driver-type","io.containerd.snapshotter.v1"]]' in rest
    assert "600 root /etc/docker/certs.d/docker.io/hosts.toml" in rest
    assert "600 root /etc/docker/certs.d/ghcr.io/hosts.toml" in rest
    refused, absent = rest.split("== refused\n", 1)[1].split("== play absent\n")
    assert refused.startswith("Error response from daemon:") and "pull access denied" in refused
    # The absent run took the role's files out again, and the directories it made for them.
    assert absent.split("== rc 0\n")[1].split() == [], absent

    requests = peer.requests()
    # Without the role: one refusal, no credentials sent.
    assert requests[0] == ("docker.quelm.example", "library/alpha", 401, "")
    after_role = requests[1:]
    served = [r for r in after_role if r[2] == 200]
    assert ("docker.quelm.example", "library/alpha", 200, USER) in served
    assert ("ghcr.quelm.example", "owner/beta", 200, USER) in served
    assert all(user == USER for _, _, _, user in served)
    assert ("docker.quelm.example", "library/alpha", 401, USER) in after_role
    assert peer.root.changed(HOSTS_TOML.format("docker.io")) is None


def test_the_role_writes_the_other_mirrors_after_the_service_and_takes_only_its_own(host, pki):
    peer = peer_host(host, pki, DEBIAN_SID, {**STORE_ON, "registry-mirrors": [OTHER + "/"]})
    foreign = "server = \"https://quay.io\"\n"
    peer.root.write(HOSTS_TOML.format("quay.io"), foreign)
    path, text = role_vars("good", zorvo_helper_registries={"quay.io": False, "gcr.io": False})
    peer.root.write(path, text)
    peer.install()
    result = peer.run(play("good") + f"cat {HOSTS_TOML.format('docker.io')}\n"
                      f"ls /etc/docker/certs.d\n", timeout=600)
    out = result.stdout.decode()
    rc, text = played(out)["good"]
    assert rc == 0, text
    auth = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    assert (
        "server = \"https://registry-1.docker.io\"\n\n"
        "[host.\"https://docker.quelm.example\"]\n"
        "  capabilities = [\"pull\", \"resolve\"]\n"
        "  [host.\"https://docker.quelm.example\".header]\n"
        f"    Authorization = \"Basic {auth}\"\n\n"
        f"[host.\"{OTHER}\"]\n"
        "  capabilities = [\"pull\", \"resolve\"]\n"
    ) in out
    listed = out.split("  capabilities = [\"pull\", \"resolve\"]\n", 2)[-1].split()
    # quay.io and gcr.io are off: the foreign quay.io file stays as it was, no gcr.io file.
    assert "quay.io" in listed and "gcr.io" not in listed and "ghcr.io" in listed, listed
    assert peer.root.changed(HOSTS_TOML.format("quay.io")) is None
    assert auth not in text and PASSWORD not in text


@pytest.mark.parametrize("settings, registries, fails", [
    pytest.param(STORE_ON, {}, True, id="docker.io configured"),
    pytest.param(STORE_ON, {"docker.io": False}, False, id="docker.io left out"),
    pytest.param({"features": {"containerd-snapshotter": False}}, {}, False, id="classic store"),
])
def test_docker_26_on_the_containerd_store_fails_the_host_with_the_reason(
        host, pki, settings, registries, fails):
    peer = peer_host(host, pki, DEBIAN13, settings)
    path, text = role_vars("good", zorvo_helper_registries=registries)
    peer.root.write(path, text)
    peer.install()
    result = peer.run(play("good") + "ls /etc/docker/certs.d 2>&1\n", timeout=600)
    rc, text = played(result.stdout.decode())["good"]
    if fails:
        assert rc == 2, text
        assert "Docker 26.1.5+dfsg1 keeps its images in the containerd image store" in text
        assert "Switch the store off" in text and "upgrade to Docker 28" in text, text
    else:
        assert rc == 0, text
    assert "hosts.toml" not in result.stdout.decode().split("== rc")[-1]
    assert PASSWORD not in text


@pytest.mark.parametrize("recipe", [DEBIAN13, DEBIAN_SID], ids=["docker26", "docker28"])
@pytest.mark.parametrize("store", ["containerd", "classic"])
def test_the_program_on_a_real_daemon(host, pki, recipe, store):
    """config:mirror's daemon file on Docker 26 and 28: accepted by --validate, taken by the
    restarted daemon, a pull through the mirror as config.json's account on the classic store;
    the notice on the containerd store and none on the classic."""
    settings = {"features": {"containerd-snapshotter": store == "containerd"},
                "registry-mirrors": [OTHER]}
    peer = DockerRootHost(host, pki, recipe, settings=settings)
    give_client_account(peer)
    peer.install()
    result = peer.run(
        f"NO_COLOR=1 {PROGRAM} config:mirror <<<y\n"
        f"echo '== validate'\ndockerd --validate --config-file={DAEMON_FILE} 2>&1\n"
        "echo '== pull'\n" + pull("alpha:1") + " 2>&1\ntrue\n",
        timeout=600,
    )
    out = result.stdout.decode()
    assert result.returncode == 0, out + result.stderr.decode()
    screen, rest = out.split("== validate\n", 1)
    assert "配置完成\n" in screen
    assert "daemon" in screen and " is up\n" in screen, screen
    assert f"  {MIRROR}/\n  {OTHER}/\n" in screen  # docker info's Registry Mirrors
    assert "configuration OK" in rest
    assert json.loads(peer.root.changed(DAEMON_FILE))["registry-mirrors"] == [MIRROR, OTHER]
    requests = peer.requests()
    if store == "containerd":
        assert screen.rstrip("\n").endswith(NOTICE), screen
        # As measured: the mirror is asked without the account and refuses.
        assert requests[0] == ("docker.quelm.example", "library/alpha", 401, "")
        assert ("docker.quelm.example", "library/alpha", 200, USER) not in requests
    else:
        assert NOTICE not in screen
        assert ("docker.quelm.example", "library/alpha", 200, USER) in requests, requests
        assert "docker.io/library/alpha:1" in rest


def test_control_script_reports_a_daemon_that_stops(host, pki):
    # What makes the daemon tests mean something: a file the daemon cannot take stops it.
    peer = DockerRootHost(host, pki, DEBIAN_SID, settings={"features": "containerd"})
    peer.install(start_daemon=False)
    result = peer.run(f"{CONTROL} start", timeout=300)
    assert result.returncode == 1
    assert "stopped" in result.stdout.decode()


def test_a_hosts_toml_of_someone_elses_for_docker_hub_fails_the_host_unchanged(host, pki):
    peer = peer_host(host, pki, DEBIAN_SID, {**STORE_ON})
    foreign = 'server = "https://registry-1.docker.io"\n\n[host."https://mine.example"]\n'
    peer.root.write(HOSTS_TOML.format("docker.io"), foreign)
    path, text = role_vars("good")
    peer.root.write(path, text)
    peer.install()
    result = peer.run(play("good") + "ls /etc/docker/certs.d\n", timeout=600)
    rc, text = played(result.stdout.decode())["good"]
    assert rc == 2, text
    assert f"{HOSTS_TOML.format('docker.io')} is not the role's" in text, text
    # Nothing was written: not that file, nor another upstream's before it.
    assert result.stdout.decode().split("== rc 2\n")[1].split() == ["docker.io"]
    assert peer.root.changed(HOSTS_TOML.format("docker.io")) is None


def test_absent_takes_the_role_s_files_out_while_the_daemon_is_down(host, pki):
    # Neither the file nor a daemon tells the store, and nothing restarts one.
    peer = peer_host(host, pki, DEBIAN_SID, {})
    own = "# Written by zorvo-helper's Ansible role: old\nserver = \"https://ghcr.io\"\n"
    peer.root.write(HOSTS_TOML.format("ghcr.io"), own, mode=0o600)
    path, text = role_vars("absent", zorvo_helper_state="absent", zorvo_helper_restart=False)
    peer.root.write(path, text)
    peer.install(start_daemon=False)
    result = peer.run(play("absent") + "docker version >/dev/null 2>&1 || echo down\n" +
                      "ls /etc/docker/certs.d\n", timeout=600)
    rc, text = played(result.stdout.decode())["absent"]
    assert rc == 0, text
    assert result.stdout.decode().split("== rc 0\n")[1].split() == ["down"], result.stdout.decode()


def test_without_an_account_docker_hub_alone_gets_the_mirror(host, pki):
    peer = peer_host(host, pki, DEBIAN_SID, {**STORE_ON})
    path, text = role_vars("plain", password="", zorvo_helper_account="")
    peer.root.write(path, text)
    peer.install()
    result = peer.run(play("plain") + "stat -c '%a %U %n' /etc/docker/certs.d/*/hosts.toml\n"
                      f"cat {HOSTS_TOML.format('docker.io')}\n", timeout=600)
    out = result.stdout.decode()
    rc, text = played(out)["plain"]
    assert rc == 0, text
    after = out.split("== rc 0\n")[1]
    assert after.startswith("644 root /etc/docker/certs.d/docker.io/hosts.toml\n#"), after
    assert "header" not in after and "[host.\"https://docker.quelm.example\"]" in after
