"""The Debian 13 and sid roots hold the versions the tests mean to prove, and their programs run
inside a throwaway host: a daemon of the root answers its client there."""

import pytest

from debian_roots import DEBIAN13, DEBIAN_SID, PeerRoot, upstream_version, versions

# What each root's programs say of themselves, for the versions its recipe names.
SAID = {
    DEBIAN13.name: ["ansible-playbook [core 2.19.",
                    "containerd github.com/containerd/containerd 1.7.24", "podman version 5.4."],
    DEBIAN_SID.name: ["ansible-playbook [core 2.22.",
                      "containerd github.com/containerd/containerd/v2 2.1.9", "podman version 5.8."],
}


@pytest.mark.parametrize("recipe", [DEBIAN13, DEBIAN_SID], ids=lambda r: r.name)
def test_a_root_holds_its_versions_and_runs_its_daemon(host, recipe):
    held = versions(recipe)
    for package, wanted in recipe.versions:
        assert upstream_version(held[package]).startswith(wanted), (package, held[package])

    root = PeerRoot(host, recipe)
    root.install()
    result = root.run(
        "dockerd --iptables=false --bridge=none >/run/dockerd.log 2>&1 &\n"
        "for i in $(seq 300); do docker version >/dev/null 2>&1 && break; sleep 0.1; done\n"
        "docker version --format 'server {{.Server.Version}}'\n"
        "ansible-playbook --version | head -n 1\ncontainerd --version\npodman --version\n",
        timeout=300,
    )
    said = result.stdout.decode()
    assert result.returncode == 0, said + result.stderr.decode()
    docker = dict(recipe.versions)["docker.io"]
    assert f"server {docker}" in said, said
    for line in SAID[recipe.name]:
        assert line in said, said


def test_upstream_version():
    cases = {
        "26.1.5+dfsg1-9+deb13u1+b1": "26.1.5",
        "2.1.9+ds1-5": "2.1.9",
        "1.7.24~ds1-6+deb13u1": "1.7.24",
        "2.22.0~beta2-1": "2.22.0",
        "1:10.6p1-1": "10.6p1",
    }
    assert {v: upstream_version(v) for v in cases} == cases
