"""scripts/ensure-packages.sh, which every stage of test.sh and build.sh run first: it installs
only what is truly missing, and another apt or dpkg run holding the locks makes it wait, not
fail. apt and dpkg work here on a package database and lists of their own (APT_CONFIG,
DPKG_ADMINDIR), so the machine's own are never read for the answer nor changed."""

from __future__ import annotations

import shlex
import subprocess
import time
from pathlib import Path

import pytest

from throwaway_host import PROJECT_DIR, SYSTEM_PATH

SCRIPT = PROJECT_DIR / "scripts" / "ensure-packages.sh"
PROBE = "zorvo-lock-probe"


def stanza(package: str, status: str, *more: str) -> str:
    return "\n".join([f"Package: {package}", f"Status: {status}", "Version: 1.0",
                      "Architecture: all", "Maintainer: Test <test@localhost>",
                      "Description: a package of the test's own database", *more]) + "\n\n"


# A package, its line in dpkg's database, and whether it counts as installed.
CASES = [
    ("installed", stanza("p-installed", "install ok installed"), True),
    ("held", stanza("p-held", "hold ok installed"), True),
    ("triggers pending", stanza("p-pending", "install ok triggers-pending",
                                "Triggers-Pending: /usr/share/p-pending"), True),
    ("triggers awaited", stanza("p-awaited", "install ok triggers-awaited",
                                "Triggers-Awaited: p-base"), True),
    ("configuration cut short", stanza("p-half-configured", "install ok half-configured"), True),
    ("unpacked only", stanza("p-unpacked", "install ok unpacked"), False),
    ("unpacking cut short", stanza("p-half-installed", "install ok half-installed"), False),
    ("to be reinstalled", stanza("p-reinstreq", "install reinstreq half-installed"), False),
    ("removed, its configuration kept", stanza("p-config-files", "deinstall ok config-files"),
     False),
    ("never installed", "", False),
]


class World:
    """A package database, apt configuration, lists and cache of the test's own, and a local
    repository that offers one empty package."""

    def __init__(self, directory: Path):
        self.dir = directory
        self.root = directory / "root"
        self.admin = self.root / "var/lib/dpkg"
        for sub in ("info", "updates", "triggers"):
            (self.admin / sub).mkdir(parents=True)
        for sub in ("apt.conf.d", "preferences.d", "sources.list.d", "trusted.gpg.d"):
            (directory / "etc/apt" / sub).mkdir(parents=True)
        for sub in ("state/lists/partial", "cache/archives/partial", "log", "repo",
                    "probe/DEBIAN"):
            (directory / sub).mkdir(parents=True)
        (self.admin / "status").write_text("")
        (self.admin / "available").write_text("")
        (directory / "probe/DEBIAN/control").write_text(
            f"Package: {PROBE}\nVersion: 1.0\nArchitecture: all\n"
            "Maintainer: Test <test@localhost>\nDescription: a package that holds nothing\n")
        repo = directory / "repo"
        subprocess.run(["dpkg-deb", "--build", directory / "probe", repo / f"{PROBE}_1.0_all.deb"],
                       check=True, capture_output=True)
        packages = subprocess.run(["dpkg-scanpackages", "-m", ".", "/dev/null"], cwd=repo,
                                  check=True, capture_output=True).stdout
        (repo / "Packages").write_bytes(packages)
        (directory / "etc/apt/sources.list").write_text(f"deb [trusted=yes] file:{repo} ./\n")
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                              text=True).stdout.strip()
        self.config = directory / "apt.conf"
        self.config.write_text(
            f'Dir::Etc "{directory}/etc/apt/";\n'
            f'Dir::State "{directory}/state/";\n'
            f'Dir::State::status "{self.admin}/status";\n'
            f'Dir::Cache "{directory}/cache/";\n'
            f'Dir::Log "{directory}/log/";\n'
            f'APT::Architecture "{arch}";\n'
            f'APT::Architectures {{ "{arch}"; }};\n'
            'APT::Sandbox::User "root";\n'
            f'DPkg::Options {{ "--root={self.root}"; "--log={directory}/log/dpkg.log"; }};\n')

    def env(self, path: str = SYSTEM_PATH) -> dict[str, str]:
        return {"PATH": path, "HOME": "/root", "LANG": "C.UTF-8",
                "APT_CONFIG": str(self.config), "DPKG_ADMINDIR": str(self.admin)}

    def ensure(self, *packages: str, path: str = SYSTEM_PATH) -> subprocess.CompletedProcess:
        line = f"source {shlex.quote(str(SCRIPT))} && ensure_packages {shlex.join(packages)}"
        return subprocess.run(["/bin/bash", "-c", line], env=self.env(path), capture_output=True,
                              text=True, timeout=300, stdin=subprocess.DEVNULL)

    def status(self, package: str) -> str:
        return subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], env=self.env(),
                              capture_output=True, text=True).stdout


@pytest.fixture
def world(tmp_path):
    return World(tmp_path / "world")


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_only_a_package_truly_missing_is_installed(world, tmp_path, case):
    _, line, present = case
    # p-base is the package whose triggers p-awaited waits for.
    world.admin.joinpath("status").write_text(stanza("p-base", "install ok installed") + line)
    package = line.split("\n", 1)[0].removeprefix("Package: ") if line else "p-never"
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    calls = tmp_path / "apt-get.calls"
    (bin_dir / "apt-get").write_text(f'#!/bin/sh\necho "$*" >> {calls}\n')
    (bin_dir / "apt-get").chmod(0o755)
    ran = world.ensure(package, path=f"{bin_dir}:{SYSTEM_PATH}")
    assert ran.returncode == 0, ran.stderr
    called = calls.read_text().splitlines() if calls.exists() else []
    if present:
        assert called == [] and ran.stdout == ""
    else:
        assert ran.stdout == f"Installing {package}\n"
        assert called == ["-o DPkg::Lock::Timeout=900 update -qq",
                          f"-o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "
                          f"{package}"]


def hold(lock: Path, seconds: float) -> subprocess.Popen:
    """Another apt run: a process that holds the lock file as apt does (a POSIX record lock)
    for a while; returns once the lock is taken."""
    holder = subprocess.Popen(
        ["/usr/bin/python3", "-c",
         "import fcntl, sys, time\n"
         "f = open(sys.argv[1], 'a+')\n"
         "fcntl.lockf(f, fcntl.LOCK_EX)\n"
         "print('held', flush=True)\n"
         "time.sleep(float(sys.argv[2]))\n",
         str(lock), str(seconds)],
        stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\n"
    return holder


def test_another_apt_run_holding_the_locks_is_waited_for(world):
    # Sure that the lock is apt's: apt-get alone gives up at once.
    lists = hold(world.dir / "state/lists/lock", 2)
    alone = subprocess.run(["apt-get", "update", "-qq"], env=world.env(), capture_output=True,
                           text=True)
    assert alone.returncode != 0 and "Could not get lock" in alone.stderr
    lists.wait()

    started = time.monotonic()
    holders = [hold(world.dir / "state/lists/lock", 3), hold(world.admin / "lock-frontend", 6)]
    ran = world.ensure(PROBE)
    waited = time.monotonic() - started
    for holder in holders:
        holder.wait()
    assert ran.returncode == 0, ran.stderr
    assert "another apt or dpkg run holds a lock; waiting for it" in ran.stderr
    assert waited >= 6
    assert world.status(PROBE) == "install ok installed"
