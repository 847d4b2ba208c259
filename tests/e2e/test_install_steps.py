"""The README's steps, run as written: its shell blocks are taken from the README of a fresh clone
of the repository and run there, the installing ones inside a throwaway host, with sudo a fake
that runs its command (the tests already run as root)."""

import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from account_dialogue import DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, MIRRORS
from throwaway_host import PROJECT_DIR, TEST_DIR, Host

# The machine is shared: a build here uses no more than six jobs.
BUILD_ENV = {**os.environ, "CMAKE_BUILD_PARALLEL_LEVEL": "6"}
STEP = TEST_DIR + "/step.sh"


def clone(directory: Path) -> Path:
    subprocess.run(
        ["git", "clone", "--quiet", str(PROJECT_DIR), str(directory)], check=True,
        capture_output=True,
    )
    return directory


def block(checkout: Path, name: str) -> str:
    """The shell block of the README marked with <!-- test: name -->."""
    readme = (checkout / "README.md").read_text()
    found = re.search(rf"<!-- test: {name} -->\n```sh\n(.*?)\n```\n", readme, re.S)
    assert found, f"the README has no block {name}"
    return found.group(1)


def run_here(checkout: Path, name: str, cwd: Path | None = None) -> None:
    """Runs a block on this machine, for the steps that only build inside the checkout."""
    result = subprocess.run(
        ["bash", "-e", "-c", block(checkout, name)], cwd=cwd or checkout, env=BUILD_ENV,
        capture_output=True, text=True,
    )
    assert result.returncode == 0, f"{name}:\n{result.stdout}\n{result.stderr}"


def run_in(host: Host, checkout: Path, name: str, cwd: Path | str | None = None):
    host.fake("sudo", 'exec "$@"')
    host.write(STEP, block(checkout, name) + "\n")
    return host.run(["bash", "-c", f"cd '{cwd or checkout}' && bash -e {STEP}"])


@pytest.fixture(scope="module")
def checkout(tmp_path_factory):
    """A fresh clone, built as the README says; made once for all pytest-xdist workers, which
    share the parent of their temporary directories."""
    shared = tmp_path_factory.getbasetemp()
    if "PYTEST_XDIST_WORKER" in os.environ:
        shared = shared.parent
    with open(shared / "checkout.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        made = shared / "checkout" / "zorvo-helper"
        built = shared / "checkout" / "built"
        if not built.exists():
            shutil.rmtree(made.parent, ignore_errors=True)
            clone(made)
            run_here(made, "build")
            run_here(made, "package")
            built.touch()
    return made


@pytest.fixture(scope="module")
def package(checkout):
    (deb,) = (checkout / "build").glob("zorvo-helper_*_amd64.deb")
    return deb


def files_under(host: Host, *roots: str) -> set[str]:
    listing = host.run(["find", *roots, "-xdev", "!", "-type", "d"]).stdout.decode()
    return set(listing.splitlines())


def test_the_source_install_loads_everywhere_and_its_uninstall_removes_it(host, checkout):
    before = files_under(host, "/usr/local", "/etc/fish")
    for step in ("install-source", "fish-link"):
        result = run_in(host, checkout, step)
        assert result.returncode == 0, f"{step}: {result.stderr.decode()}"

    result = host.run(["zorvo-helper", "check"])
    assert (result.returncode, result.stdout) == (0, "输出: Hello from shell!\n\n".encode())
    # Debian's /usr/local/man is a link to share/man.
    page = host.run(["bash", "-c", "realpath \"$(man -w zorvo-helper)\""]).stdout
    assert page == b"/usr/local/share/man/man1/zorvo-helper.1.gz\n"
    # Each shell as a user's interactive shell would find the completion.
    fish = host.run(["fish", "-c", "complete --do-complete 'zorvo-helper config:'"]).stdout
    assert [line.split(b"\t")[0] for line in fish.splitlines()] == [
        b"config:account", b"config:mirror",
    ]
    bash = host.run([
        "bash", "-c",
        "source /usr/share/bash-completion/bash_completion"
        " && __load_completion zorvo-helper && complete -p zorvo-helper",
    ]).stdout
    assert bash == b"complete -F _zorvo_helper_complete zorvo-helper\n"
    zsh = host.run(["zsh", "-fc", "autoload -Uz compinit && compinit -u -D && print $_comps[zorvo-helper]"])
    assert zsh.stdout == b"_zorvo-helper\n", zsh.stderr.decode()

    result = run_in(host, checkout, "uninstall-source")
    assert result.returncode == 0, result.stderr.decode()
    assert files_under(host, "/usr/local", "/etc/fish") == before


def test_the_package_of_the_build_installs_with_apt(host, checkout, package):
    result = run_in(host, checkout, "install-deb", cwd=package.parent)
    assert result.returncode == 0, result.stderr.decode()
    result = host.run(["/usr/bin/zorvo-helper", "check"])
    assert (result.returncode, result.stderr) == (0, b"")


def test_two_packages_of_one_commit_are_the_same_bytes(tmp_path, checkout, package):
    # Another path, another time: only the commit is the same.
    other = clone(tmp_path / "elsewhere" / "zorvo-helper")
    run_here(other, "build")
    run_here(other, "package")
    (again,) = (other / "build").glob("zorvo-helper_*_amd64.deb")
    assert again.name == package.name
    assert again.read_bytes() == package.read_bytes()


RELEASE_DIR = "/opt/zorvo-test/release"


def release_files(host: Host, checksums: dict[str, bytes] | None = None) -> dict[str, bytes]:
    """A release directory as ./release.sh lays it out, with one distinct program per
    architecture; checksums may name other contents than the files'."""
    programs = {
        f"zorvo-helper-linux-{arch}": f"#!/bin/sh\necho {arch}\n".encode()
        for arch in ("amd64", "arm64")
    }
    summed = {**programs, **(checksums or {})}
    lines = "".join(
        f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in summed.items()
    )
    for name, data in programs.items():
        host.write(f"{RELEASE_DIR}/{name}", data, mode=0o644)
    host.write(f"{RELEASE_DIR}/SHA256SUMS", lines)
    return programs


@pytest.mark.parametrize(
    "machine, installed",
    [("x86_64", "zorvo-helper-linux-amd64"), ("aarch64", "zorvo-helper-linux-arm64")],
)
def test_the_static_program_for_the_machine_is_installed(host, checkout, machine, installed):
    programs = release_files(host)
    host.fake("uname", f'[ "$1" = -m ] && echo {machine}')
    result = run_in(host, checkout, "install-static", cwd=RELEASE_DIR)
    assert result.returncode == 0, result.stderr.decode()
    assert f"{installed}: OK".encode() in result.stdout
    assert host.read("/usr/local/bin/zorvo-helper") == programs[installed]
    assert host.stat("/usr/local/bin/zorvo-helper").st_mode & 0o777 == 0o755


@pytest.mark.parametrize(
    "machine, checksums",
    [
        # No build for the machine: no line of SHA256SUMS names one.
        ("riscv64", None),
        # A program that is not the one released.
        ("x86_64", {"zorvo-helper-linux-amd64": b"the released program\n"}),
    ],
)
def test_nothing_is_installed_without_a_matching_checksum(host, checkout, machine, checksums):
    release_files(host, checksums)
    host.fake("uname", f'[ "$1" = -m ] && echo {machine}')
    result = run_in(host, checkout, "install-static", cwd=RELEASE_DIR)
    assert result.returncode != 0
    assert not host.exists("/usr/local/bin/zorvo-helper")


def test_the_logout_block_removes_exactly_the_tools_credentials(host, checkout):
    written = [DOCKER_HUB_KEY, DOCKER_HUB_MIRROR, *(mirror for _, mirror in MIRRORS)]
    auths = {name: {"auth": "dXNlcjpwYXNz"} for name in [*written, "registry.other.example"]}
    host.write("/root/.docker/config.json", json.dumps({"auths": auths}), mode=0o600)
    result = run_in(host, checkout, "logout")
    assert result.returncode == 0, result.stderr.decode()
    left = json.loads(host.read("/root/.docker/config.json"))
    assert left["auths"] == {"registry.other.example": {"auth": "dXNlcjpwYXNz"}}
