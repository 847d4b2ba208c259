"""The role on a managed host whose Python lacks the parsers a runtime step needs: a Debian 11
root (Python 3.9, no tomllib, no tomli, no PyYAML) inside a throwaway host, every module of the
play run on that root's Python, chrooted. The role asks the host's Python for the parser and
installs the package through the host's apt, from a local repository of the root's own
packages; with zorvo_helper_python_libraries false the step fails with Ansible's message
naming the package and nothing changes."""

from __future__ import annotations

import json
import shutil
import subprocess

import pytest
import yaml

from ansible_controller import role_on_host
from foreign_root import MOUNT, ForeignRoot, debian11_python_root
from throwaway_host import TEST_DIR, ZORVO

PLAY = f"{TEST_DIR}/play.yml"
PYTHON = f"{TEST_DIR}/root-python"
REPOSITORY = "/opt/zorvo-debs"
CONFIG = "/etc/containerd/config.toml"
HOSTS_TOML = "/etc/containerd/certs.d/docker.io/hosts.toml"
DROPIN = "/etc/containers/registries.conf.d/50-zorvo-helper.conf"
REGISTRIES = "/etc/rancher/k3s/registries.yaml"
DIST_PACKAGES = "/usr/lib/python3/dist-packages"
# What the root offers through its local repository.
OFFERED = ("python3-yaml", "libyaml-0-2", "python3-apt", "python-apt-common",
           "distro-info-data", "python3-tomli")
MIRROR = "docker.quelm.example"


def play(role: str, runtimes: list[str], libraries: bool) -> str:
    return f"""\
- hosts: localhost
  connection: local
  gather_facts: true
  gather_subset: [min]
  roles:
    - role: {role}
      vars:
        zorvo_helper_runtimes: {json.dumps(runtimes)}
        zorvo_helper_python_libraries: {json.dumps(libraries)}
        # The root has no systemd to restart anything with.
        zorvo_helper_restart: false
  post_tasks:
    - name: Tell the Python the modules ran on
      ansible.builtin.debug:
        msg: "modules ran on Python {{{{ ansible_facts.python.version_info[:2] | join('.') }}}}"
      tags: [always]
"""


@pytest.fixture
def root(host, tmp_path) -> ForeignRoot:
    """The Debian 11 root, mounted in the host, with a fake containerd 1.6, a local repository
    of the packages above, and the host's path to the root's Python."""
    base = debian11_python_root()
    made = ForeignRoot(host, ZORVO, base=base)
    archives = base / "var" / "cache" / "apt" / "archives"
    repository = tmp_path / "debs"
    repository.mkdir()
    for name in OFFERED:
        (deb,) = archives.glob(f"{name}_*.deb")
        shutil.copy(deb, repository)
        made.write(f"{REPOSITORY}/{deb.name}", deb.read_bytes())
    packages = subprocess.run(["dpkg-scanpackages", "-m", "."], cwd=repository,
                              capture_output=True, check=True).stdout
    made.write(f"{REPOSITORY}/Packages", packages)
    made.write("/etc/apt/sources.list", f"deb [trusted=yes] file:{REPOSITORY} ./\n")
    made.write("/usr/local/bin/containerd",
               '#!/bin/sh\n[ "$1" = --version ] && '
               'echo "containerd github.com/containerd/containerd 1.6.20 abc"\nexit 0\n',
               mode=0o755)
    made.write(CONFIG, "version = 2\n")
    made.write(REGISTRIES, "# by hand\nmirrors: {}\n")
    host.write(PYTHON, f'#!/bin/sh\nexec /usr/sbin/chroot {MOUNT} /usr/bin/python3 "$@"\n',
               mode=0o755)
    made.install(
        f"mount -t proc proc {MOUNT}/proc\n"
        f"/usr/sbin/chroot {MOUNT} apt-get update -q >/dev/null\n")
    return made


def run_play(root: ForeignRoot, runtimes: list[str], libraries: bool):
    host = root.host
    host.write(PLAY, play(role_on_host(host), runtimes, libraries))
    done = host.run(
        ["ansible-playbook", "-i", "localhost,", "-e", f"ansible_python_interpreter={PYTHON}",
         "--tags", ",".join(runtimes), PLAY],
        env=host.env(HOME="/root", ANSIBLE_PIPELINING="1", ANSIBLE_NOCOLOR="1",
                     ANSIBLE_LOCAL_TEMP="/tmp/ansible-local"),
        timeout=300,
    )
    return done.returncode, done.stdout.decode() + done.stderr.decode()


def installed(root: ForeignRoot, package: str) -> bool:
    status = root.changed("/var/lib/dpkg/status") or b""
    return f"Package: {package}\nStatus: install ok installed".encode() in status


def test_python_3_9_without_tomli_gets_it_and_runs_the_containerd_and_podman_steps(root):
    status, output = run_play(root, ["containerd", "podman"], True)
    assert status == 0, output
    assert '"msg": "modules ran on Python 3.9"' in output
    assert installed(root, "python3-tomli"), output
    assert root.changed(f"{DIST_PACKAGES}/tomli/__init__.py") is not None
    hosts = root.changed(HOSTS_TOML).decode()
    assert f'[host."https://{MIRROR}"]' in hosts
    assert 'config_path = "/etc/containerd/certs.d"' in root.changed(CONFIG).decode()
    assert f'location = "{MIRROR}"' in root.changed(DROPIN).decode()


def test_a_host_without_pyyaml_gets_it_and_k3s_reads_the_file_it_writes(root):
    status, output = run_play(root, ["k3s"], True)
    assert status == 0, output
    assert installed(root, "python3-yaml"), output
    written = yaml.safe_load(root.changed(REGISTRIES))
    assert written["mirrors"]["docker.io"]["endpoint"][0] == f"https://{MIRROR}"


@pytest.mark.parametrize("runtimes, package", [
    (["k3s"], "PyYAML (the package python3-yaml, python3-pyyaml or python3-PyYAML)"),
    (["containerd"], "tomli (the package python3-tomli)"),
], ids=["k3s without PyYAML", "containerd without tomli"])
def test_without_the_package_the_step_fails_first_naming_it(root, runtimes, package):
    status, output = run_play(root, runtimes, False)
    assert status != 0, output
    assert f"Failed to import the required Python library ({package})" in output
    for path in (REGISTRIES, CONFIG, HOSTS_TOML, "/var/lib/dpkg/status"):
        assert root.changed(path) is None, path
