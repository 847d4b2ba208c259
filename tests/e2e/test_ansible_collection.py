"""The collection zorvo.helper as release.sh builds it: installed with ansible-galaxy into an
empty collections path, and its role run over SSH from a playbook outside the checkout, with
nothing of the checkout on any path Ansible searches; the release binaries found through
zorvo_helper_dist_dir alone."""

from __future__ import annotations

import json
import subprocess
import tarfile

import pytest

from ansible_controller import PROGRAM, Controller, write_dist
from mirror_fixtures import DAEMON, MIRROR, daemon_text, docker_host
from ssh_fleet import Fleet
from throwaway_host import PROJECT_DIR

PLAYBOOK = """\
- name: The Quelm mirror, from the installed collection
  hosts: docker_hosts
  gather_facts: true
  gather_subset: [min]
  roles:
    - role: zorvo.helper.zorvo_helper
"""
# Where a fresh ansible-galaxy install puts the role.
INSTALLED_ROLE = "ansible_collections/zorvo/helper/roles/zorvo_helper"


@pytest.fixture
def fleet(tmp_path):
    with Fleet(tmp_path / "fleet") as made:
        yield made


def build_collection(directory) -> str:
    directory.mkdir()
    done = subprocess.run([str(PROJECT_DIR / "scripts" / "build-collection.sh"), str(directory)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_the_collection_installs_and_its_role_runs_outside_the_checkout(fleet, tmp_path):
    archive = build_collection(tmp_path / "built")
    with tarfile.open(archive) as built:
        names = built.getnames()
    assert "MANIFEST.json" in names and "plugins/modules/zorvo_helper_mirror.py" in names
    assert not any("__pycache__" in n or n.startswith("tests/") for n in names)

    host = fleet.add("host")
    docker_host(host)
    host.write(DAEMON, daemon_text({"registry-mirrors": []}))
    fleet.start()
    controller = Controller(fleet, tmp_path / "controller", write_dist(tmp_path / "dist"))
    collections = tmp_path / "collections"
    collections.mkdir()
    installed = subprocess.run(
        ["ansible-galaxy", "collection", "install", "-p", str(collections), archive],
        env=controller.env(), capture_output=True, text=True)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert (collections / INSTALLED_ROLE / "tasks" / "main.yml").is_file()
    for module in ("zorvo_helper_podman", "zorvo_helper_containerd", "zorvo_helper_mirror"):
        manual = subprocess.run(["ansible-doc", "-t", "module", f"zorvo.helper.{module}"],
                                env=dict(controller.env(),
                                         ANSIBLE_COLLECTIONS_PATH=str(collections)),
                                capture_output=True, text=True)
        assert manual.returncode == 0 and "ATTRIBUTES" in manual.stdout, manual.stderr
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "site.yml").write_text(PLAYBOOK)

    play = controller.play(playbook=elsewhere / "site.yml",
                           ANSIBLE_COLLECTIONS_PATH=str(collections),
                           ANSIBLE_ROLES_PATH=str(elsewhere / "no-roles"))
    assert play.recap["host"]["failed"] == 0, play.output
    assert str(collections / INSTALLED_ROLE) in play.output
    assert str(PROJECT_DIR / "contrib") not in play.output
    assert host.exists(PROGRAM)
    assert json.loads(host.text(DAEMON))["registry-mirrors"] == [MIRROR]
