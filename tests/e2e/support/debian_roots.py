"""Debian 13 (trixie) and Debian sid roots holding the container runtimes and the Ansible that
users run today, for peers the machine's own Debian 12 packages cannot stand in for.

Each root is made with debootstrap and apt once per machine and kept outside the repository,
under /var/cache/zorvo-helper/roots, in a directory named for the versions it was made to hold.
A root whose suite now serves other versions is not used: making it says what the suite serves,
and the versions below are changed to match (which names a new directory, so every machine makes
the root again). Its exact versions are recorded beside it, in versions.

A PeerRoot mounts a cached root inside a throwaway host, as foreign_root.ForeignRoot does: an
overlay whose lower layers are the test's own files and the root, with a tmpfs on top, and the
kernel's file systems, a /run and the daemons' state directories on tmpfs and the project's
directory (read-only) mounted into it. Its
commands run chrooted into it, so daemons (dockerd, containerd, sshd) and controllers
(ansible-playbook) of the root serve or drive the test, and the host's test servers (the
registry, the token server) answer them on the host's loopback.
"""

from __future__ import annotations

import fcntl
import hashlib
import os
import shlex
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

from foreign_root import CHANGES, FILES, MOUNT, TOP
from throwaway_host import PROJECT_DIR, Host, environment

CACHE = Path("/var/cache/zorvo-helper/roots")
ARCHIVE = "http://deb.debian.org/debian"

# What every root holds besides its runtimes: Docker's client (a package of its own there), sshd
# and ssh for a managed host, Python for the role's modules and the CRI client, the tools the
# peers' scripts use.
TOOLS = (
    "docker-cli", "ca-certificates", "procps", "iproute2", "openssh-server", "openssh-client",
    "python3", "python3-grpcio", "buildah", "skopeo",
)

# The daemons' state lives on tmpfs: an overlay cannot be the upper layer of the overlays and
# snapshots dockerd and containerd make under them.
STATE_DIRS = ("/var/lib/docker", "/var/lib/containerd", "/var/lib/containers", "/run", "/tmp")

ROOT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


@dataclass(frozen=True)
class Recipe:
    """A root: the suite, and each runtime with the start of the version it must have."""

    name: str
    suite: str
    versions: tuple[tuple[str, str], ...]

    @property
    def packages(self) -> list[str]:
        return [package for package, _ in self.versions] + list(TOOLS)

    @property
    def directory(self) -> Path:
        # The versions name the directory; a short digest of the rest of the recipe keeps a
        # root made for another package list apart.
        wanted = "-".join(f"{package}_{version}" for package, version in self.versions)
        digest = hashlib.sha256(
            "\n".join([self.suite, ARCHIVE, *self.packages]).encode()).hexdigest()[:8]
        return CACHE / f"{self.name}-{wanted}-{digest}"

    @property
    def root(self) -> Path:
        return self.directory / "root"


DEBIAN13 = Recipe("debian13", "trixie", (
    ("docker.io", "26.1.5"), ("containerd", "1.7.24"), ("podman", "5.4"),
    ("ansible-core", "2.19"),
))
DEBIAN_SID = Recipe("debian-sid", "sid", (
    ("docker.io", "28.5.2"), ("containerd", "2.1.9"), ("podman", "5.8"),
    ("ansible-core", "2.22"),
))
RECIPES = {recipe.name: recipe for recipe in (DEBIAN13, DEBIAN_SID)}

# Nothing installed into a root starts on this machine: its services stay down until a test
# starts them inside a throwaway host.
POLICY_RC = "#!/bin/sh\nexit 101\n"


def _run(args: list[str], what: str, timeout: float = 1800) -> str:
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL,
                          env={"PATH": ROOT_PATH, "LANG": "C.UTF-8",
                               "DEBIAN_FRONTEND": "noninteractive"})
    if done.returncode != 0:
        raise RuntimeError(f"{what} failed:\n{done.stdout[-4000:]}{done.stderr[-4000:]}")
    return done.stdout


def installed_versions(root: Path, packages: list[str]) -> dict[str, str]:
    listed = _run(["chroot", str(root), "dpkg-query", "-W", "-f", "${Package} ${Version}\\n",
                   *packages], "dpkg-query")
    return dict(line.split(" ", 1) for line in listed.splitlines())


def upstream_version(debian_version: str) -> str:
    """26.1.5+dfsg1-9+b9 -> 26.1.5; 2.1.9~ds1-1 -> 2.1.9; 1:2.3 -> 2.3."""
    version = debian_version.split(":", 1)[-1]
    for mark in ("-", "+", "~"):
        version = version.split(mark, 1)[0]
    return version


def _matches(version: str, wanted: str) -> bool:
    upstream = upstream_version(version)
    return upstream == wanted or upstream.startswith(wanted + ".")


def _make(recipe: Recipe, making: Path) -> None:
    root = making / "root"
    _run(["debootstrap", "--variant=minbase", recipe.suite, str(root), ARCHIVE],
         f"debootstrap of {recipe.suite}")
    (root / "usr/sbin/policy-rc.d").write_text(POLICY_RC)
    (root / "usr/sbin/policy-rc.d").chmod(0o755)
    shutil.copyfile("/etc/resolv.conf", root / "etc/resolv.conf")
    chroot = ["chroot", str(root)]
    # A suite's Release file is valid for a week or so; the archive this machine reaches may be
    # a copy older than that.
    _run([*chroot, "apt-get", "-o", "Acquire::Check-Valid-Until=false", "update"],
         f"apt-get update in {recipe.suite}")
    _run([*chroot, "apt-get", "install", "-y", "--no-install-recommends", *recipe.packages],
         f"installing {' '.join(recipe.packages)} from {recipe.suite}")
    _run([*chroot, "apt-get", "clean"], "apt-get clean")
    # The machine's address is no business of the tests'; each host writes its own.
    (root / "etc/resolv.conf").write_text("nameserver 127.0.0.1\n")
    # Made by the packages' scripts, the same in every host that mounts the root.
    for key in (root / "etc/ssh").glob("ssh_host_*"):
        key.unlink()

    versions = installed_versions(root, recipe.packages)
    (making / "versions").write_text("".join(f"{p} {v}\n" for p, v in sorted(versions.items())))
    wrong = [f"{package} {versions.get(package, 'missing')} (wanted {wanted})"
             for package, wanted in recipe.versions
             if not _matches(versions.get(package, ""), wanted)]
    if wrong:
        raise RuntimeError(
            f"{recipe.suite} serves other versions now: {', '.join(wrong)}; change the recipe "
            "in debian_roots.py to the versions the tests are to prove")


# A root that could not be made, by recipe name: the worker's later tests fail at once with the
# same reason instead of making it again.
_failed: dict[str, str] = {}


def make_root(recipe: Recipe) -> Path:
    """The cached root of the recipe, made first when it is missing: by one pytest-xdist worker,
    while the others wait for it. It is made beside its place and renamed into it, so a run
    killed on the way leaves no half root behind; roots of the same name made for other versions
    are removed then."""
    if recipe.root.is_dir():
        return recipe.root
    if recipe.name in _failed:
        raise RuntimeError(_failed[recipe.name])
    CACHE.mkdir(parents=True, exist_ok=True)
    with open(CACHE / f"{recipe.name}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not recipe.root.is_dir():
            making = recipe.directory.with_name(recipe.directory.name + ".making")
            shutil.rmtree(making, ignore_errors=True)
            making.mkdir()
            try:
                _make(recipe, making)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                _failed[recipe.name] = f"the {recipe.name} root: {error}"
                raise
            making.rename(recipe.directory)
            for old in CACHE.glob(f"{recipe.name}-*"):
                if old != recipe.directory and old.is_dir():
                    shutil.rmtree(old, ignore_errors=True)
    return recipe.root


def versions(recipe: Recipe) -> dict[str, str]:
    """The exact versions the cached root holds, package by package."""
    make_root(recipe)
    text = (recipe.directory / "versions").read_text()
    return dict(line.split(" ", 1) for line in text.splitlines())


class PeerRoot:
    """A cached root mounted in a throwaway host; commands of the root run chrooted into it."""

    def __init__(self, host: Host, recipe: Recipe):
        self.host = host
        self.recipe = recipe
        self.base = make_root(recipe)
        for directory in ("/dev", "/proc", "/sys", "/root", *STATE_DIRS):
            host.mkdir(FILES + directory)

    def write(self, path: str, content: str | bytes, mode: int = 0o644) -> None:
        """A file of the root as the host starts (the test's own lower layer)."""
        self.host.write(FILES + path, content, mode=mode)

    def mkdir(self, path: str, mode: int = 0o755) -> None:
        self.host.mkdir(FILES + path, mode=mode)

    def setup_script(self) -> str:
        """Shell lines for the host's set-up hook: mount the root with the kernel's file
        systems, the host's devices and fresh state directories."""
        lines = [
            f"mkdir -p {TOP} {MOUNT}",
            f"mount -t tmpfs -o mode=0755 tmpfs {TOP}",
            f"mkdir {TOP}/upper {TOP}/work",
            f"mount -t overlay overlay -o lowerdir={FILES}:{self.base},upperdir={TOP}/upper,"
            f"workdir={TOP}/work {MOUNT}",
            # The host's fresh /sys has no cgroups, and the daemons will not start without.
            "mountpoint -q /sys/fs/cgroup || mount -t cgroup2 cgroup2 /sys/fs/cgroup",
            f"mount -t proc proc {MOUNT}/proc",
            f"mount --rbind /sys {MOUNT}/sys",
            f"mount --rbind /dev {MOUNT}/dev",
            # The project's files (the role, the test scripts) at their own path, read-only.
            f"mkdir -p {MOUNT}{PROJECT_DIR}",
            f"mount --bind -o ro {PROJECT_DIR} {MOUNT}{PROJECT_DIR}",
        ]
        for directory in STATE_DIRS:
            mode = "1777" if directory == "/tmp" else "0755"
            lines.append(f"mkdir -p {MOUNT}{directory}")
            lines.append(f"mount -t tmpfs -o mode={mode} tmpfs {MOUNT}{directory}")
        return "\n".join(lines) + "\n"

    def install(self, extra_setup: str = "") -> None:
        """Mounts the root before the host's command, then runs extra_setup (host lines; use
        shell() for lines in the root); copies the root's changes out after the command."""
        self.host.hook("setup.sh", self.setup_script() + extra_setup)
        self.host.hook("teardown.sh", f"rm -rf {CHANGES}\ncp -a {TOP}/upper {CHANGES}\n")

    def changed(self, path: str) -> bytes | None:
        """The file as the run left it in the root, or None when the run wrote none there."""
        return self.host.read(CHANGES + path)

    def changed_stat(self, path: str) -> os.stat_result | None:
        return self.host.stat(CHANGES + path) if self.host.exists(CHANGES + path) else None

    def command(self, args: list[str]) -> list[str]:
        """A command of the root, run chrooted into it from the host."""
        return ["/usr/sbin/chroot", MOUNT, *args]

    def shell(self, script: str) -> str:
        """One shell line of the host that runs script with the root's bash inside the root."""
        return shlex.join(self.command(["/bin/bash", "-c", script]))

    def env(self, **overrides: str | None) -> dict[str, str]:
        return environment(ROOT_PATH, **overrides)

    def run(self, script: str, env: dict[str, str] | None = None,
            timeout: float = 600) -> subprocess.CompletedProcess:
        """Runs script with the root's bash inside the root, in a fresh throwaway host whose
        set-up hook (install) mounted the root and started the host's servers."""
        return self.host.run(self.command(["/bin/bash", "-c", script]),
                             env=env or self.env(), timeout=timeout)
