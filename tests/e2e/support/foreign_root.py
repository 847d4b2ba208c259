"""Roots other than the machine's, for the release program: an empty one, holding only the
files the program reads on purpose, and a Debian 11 one (glibc 2.31, its own NSS modules).

A ForeignRoot is mounted inside a throwaway host, so the host's test servers serve it over the
host's loopback: an overlay whose lower layers are the root's own files (written by the test)
and, for Debian 11, the cached root, with a tmpfs on top. The program runs chrooted into it; the
arm64 program under qemu's user-mode emulator, copied into the root. What the run changed in the
root is copied out before the host goes, for the test to read.
"""

from __future__ import annotations

import fcntl
import shutil
import subprocess
from pathlib import Path

from throwaway_host import TEST_DIR, Host, environment

# Made once, outside the repository, and kept between runs: debootstrap takes minutes.
DEBIAN11 = Path("/var/cache/zorvo-helper/debian11")
DEBIAN11_PYTHON = Path("/var/cache/zorvo-helper/debian11-python3")

FILES = TEST_DIR + "/root-files"
TOP = TEST_DIR + "/root-top"
MOUNT = TEST_DIR + "/root"
CHANGES = TEST_DIR + "/root-changes"
PROGRAM = "/zorvo-helper"
EMULATOR = "/qemu-aarch64-static"


def debian11_root() -> Path:
    """The cached Debian 11 root, made first when it is missing."""
    return made_once(DEBIAN11, lambda making: debootstrap(making))


def debian11_python_root() -> Path:
    """A cached Debian 11 root with its Python 3.9 and neither PyYAML nor tomli, as a minimal
    managed host has it, and in its apt cache the packages that would bring them (bullseye's
    python3-yaml and python3-apt, and python3-tomli, which bullseye lacks, from the machine's
    own release), for a test to offer it as a local repository."""
    def make(making: Path) -> None:
        debootstrap(making, "--include=python3")
        shutil.copy("/etc/resolv.conf", making / "etc" / "resolv.conf")
        for step in (["apt-get", "update", "-q"],
                     ["apt-get", "install", "-q", "-y", "--download-only", "python3-yaml",
                      "python3-apt"]):
            _check(subprocess.run(["/usr/sbin/chroot", str(making), *step],
                                  capture_output=True, text=True), step)
        _check(subprocess.run(["apt-get", "download", "-q", "python3-tomli"],
                              cwd=making / "var" / "cache" / "apt" / "archives",
                              capture_output=True, text=True), ["apt-get download"])
        for lists in (making / "var" / "lib" / "apt" / "lists").glob("*_dists_*"):
            lists.unlink()
    return made_once(DEBIAN11_PYTHON, make)


def _check(done: subprocess.CompletedProcess, step: list[str]) -> None:
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(step)} failed:\n{done.stdout}{done.stderr}")


def debootstrap(making: Path, *options: str) -> None:
    _check(subprocess.run(
        ["debootstrap", "--variant=minbase", *options, "bullseye", str(making),
         "http://deb.debian.org/debian"],
        capture_output=True, text=True,
    ), ["debootstrap"])


def made_once(path: Path, make) -> Path:
    """The cached root, made by make(directory) first when it is missing: by one pytest-xdist
    worker, while the others wait for it. It is made beside its place and renamed into it, so a
    run killed on the way leaves no half root behind."""
    if path.is_dir():
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path.with_name(f"{path.name}.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not path.is_dir():
            making = path.with_name(f"{path.name}.making")
            shutil.rmtree(making, ignore_errors=True)
            make(making)
            making.rename(path)
    return path


class ForeignRoot:
    def __init__(self, host: Host, program: Path, base: Path | None = None,
                 emulator: Path | None = None):
        self.host = host
        self.dir = host.dir  # where the transcript of a pseudo-terminal run goes
        self.base = base
        self.emulator = emulator
        self.write(PROGRAM, program.read_bytes(), mode=0o755)
        if emulator is not None:
            self.write(EMULATOR, emulator.read_bytes(), mode=0o755)
        for directory in ("/dev", "/root", "/tmp"):
            host.mkdir(FILES + directory)

    def write(self, path: str, content: str | bytes, mode: int = 0o644) -> None:
        self.host.write(FILES + path, content, mode=mode)

    def setup_script(self) -> str:
        """Shell lines for the host's set-up hook: mount the root."""
        lower = FILES + (f":{self.base}" if self.base else "")
        return (
            f"mkdir -p {TOP} {MOUNT}\n"
            f"mount -t tmpfs -o mode=0755 tmpfs {TOP}\n"
            f"mkdir {TOP}/upper {TOP}/work\n"
            f"mount -t overlay overlay -o lowerdir={lower},upperdir={TOP}/upper,"
            f"workdir={TOP}/work {MOUNT}\n"
            # Every host has /dev/null; the programs the tool starts read it.
            f"[ -e {MOUNT}/dev/null ] || touch {MOUNT}/dev/null\n"
            f"mount --bind /dev/null {MOUNT}/dev/null\n"
        )

    def install(self, extra_setup: str = "") -> None:
        """Mounts the root before the command and copies its changes out after it, for a
        test without the token server (TokenServer.install takes setup_script instead)."""
        self.host.hook("setup.sh", self.setup_script() + extra_setup)
        self.keep_changes()

    def keep_changes(self) -> None:
        self.host.hook("teardown.sh", f"rm -rf {CHANGES}\ncp -a {TOP}/upper {CHANGES}\n")

    def changed(self, path: str) -> bytes | None:
        """The file as the run left it in the root, or None when the run wrote none."""
        return self.host.read(CHANGES + path)

    def command(self, args: list[str]) -> list[str]:
        runner = [EMULATOR] if self.emulator is not None else []
        return ["/usr/sbin/chroot", MOUNT, *runner, PROGRAM, *args]

    def env(self, **overrides: str | None) -> dict[str, str]:
        return environment("/usr/bin:/bin", **overrides)

    def run(self, *args: str, input: bytes | str | None = None,
            env: dict[str, str] | None = None) -> subprocess.CompletedProcess:
        return self.host.run(self.command(list(args)), input=input, env=env or self.env())

    def spawn_zorvo(self, *args: str, env: dict[str, str] | None = None):
        """The program on a real pseudo-terminal, as account_dialogue.Dialogue drives it."""
        return self.host.spawn(self.command(list(args)), env=env or self.env())
