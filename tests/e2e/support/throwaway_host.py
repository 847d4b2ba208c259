"""A throwaway host for end-to-end tests.

Each Host is a directory holding the upper layer of an overlay over the machine's root file
system. Every run enters new mount, PID and network namespaces whose root is that overlay, so
the program under test sees fixture files at their real absolute paths (/etc/docker/daemon.json,
the Synology files, /etc/hosts, the CA bundle) and fake programs first on PATH, while the real
machine is never touched.
"""

from __future__ import annotations

import os
import shlex
import stat
import subprocess
from pathlib import Path

import pexpect

# This file sits in tests/e2e/support of the checkout.
PROJECT_DIR = Path(__file__).resolve().parents[3]
ENTER = Path(__file__).resolve().parent / "enter-host.sh"
ZORVO = Path(os.environ.get("ZORVO_BIN", PROJECT_DIR / "build" / "zorvo-helper")).resolve()

# Inside the host.
TEST_DIR = "/opt/zorvo-test"
FAKE_BIN = TEST_DIR + "/bin"
CALLS_LOG = TEST_DIR + "/calls.log"
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# Runs the rest of a command line with every signal's disposition the default. A test run
# inherits what started it (nohup ignores SIGHUP, a shell without job control ignores SIGINT
# and SIGQUIT for "&", Python ignores SIGPIPE and pexpect keeps that), and an ignored signal
# stays ignored through every exec: a test that sends it would find the program still running.
DEFAULT_SIGNALS = ["/usr/bin/env", "--default-signal"]

# Separates the words of one logged call; it cannot appear in an argument of ours.
_FIELD = "\x1f"


def environment(path: str, **overrides: str | None) -> dict[str, str]:
    """The small environment a command gets in a test: PATH, HOME and LANG, then the
    overrides, where None removes a variable."""
    env = {"PATH": path, "HOME": "/root", "LANG": "C.UTF-8"}
    for key, value in overrides.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


class Host:
    def __init__(self, directory: Path):
        self.dir = Path(directory)
        self.upper = self.dir / "upper"
        for name in ("upper", "work", "root"):
            (self.dir / name).mkdir(parents=True, exist_ok=True)
        self.write(CALLS_LOG, "")

    # ---- files -----------------------------------------------------------------------

    def _upper(self, path: str) -> Path:
        assert path.startswith("/"), path
        return self.upper / path.lstrip("/")

    def _make_parents(self, path: str) -> None:
        """Creates the parent directories in the upper layer with the owner and mode that the
        real directories have, so the merged view keeps them."""
        current = Path("/")
        for part in Path(path).parent.parts[1:]:
            current = current / part
            target = self._upper(str(current))
            if target.is_dir():
                continue
            real = Path(current)
            if real.is_dir():
                info = real.stat()
                target.mkdir()
                os.chown(target, info.st_uid, info.st_gid)
                os.chmod(target, stat.S_IMODE(info.st_mode))
            else:
                target.mkdir(mode=0o755)
                os.chmod(target, 0o755)

    def write(self, path: str, content: str | bytes, mode: int = 0o644) -> None:
        self._make_parents(path)
        target = self._upper(path)
        if target.is_symlink() or target.exists():
            target.unlink()
        data = content.encode() if isinstance(content, str) else content
        target.write_bytes(data)
        os.chmod(target, mode)

    def mkdir(self, path: str, mode: int = 0o755) -> None:
        self._make_parents(path + "/x")
        os.chmod(self._upper(path), mode)

    def symlink(self, path: str, target: str) -> None:
        self._make_parents(path)
        os.symlink(target, self._upper(path))

    def remove(self, path: str) -> None:
        """Hides a file of the real machine inside the host (an overlay whiteout)."""
        self._make_parents(path)
        target = self._upper(path)
        if target.is_symlink() or target.exists():
            target.unlink()
        os.mknod(target, stat.S_IFCHR | 0o000, os.makedev(0, 0))

    def _is_whiteout(self, target: Path) -> bool:
        try:
            info = target.lstat()
        except FileNotFoundError:
            return False
        return stat.S_ISCHR(info.st_mode) and info.st_rdev == 0

    def _view(self, path: str) -> Path | None:
        """Where the host's file lives now, as seen from outside, or None when it is absent."""
        target = self._upper(path)
        if self._is_whiteout(target):
            return None
        if target.exists() or target.is_symlink():
            return target
        real = Path(path)
        return real if real.exists() or real.is_symlink() else None

    def exists(self, path: str) -> bool:
        return self._view(path) is not None

    def read(self, path: str) -> bytes | None:
        view = self._view(path)
        return None if view is None else view.read_bytes()

    def text(self, path: str) -> str | None:
        data = self.read(path)
        return None if data is None else data.decode()

    def stat(self, path: str) -> os.stat_result:
        view = self._view(path)
        assert view is not None, f"{path} is absent in the host"
        return view.lstat()

    def listdir(self, path: str) -> list[str]:
        names = set()
        real, upper = Path(path), self._upper(path)
        if real.is_dir():
            names.update(os.listdir(real))
        if upper.is_dir():
            names.update(os.listdir(upper))
        return sorted(n for n in names if self.exists(f"{path.rstrip('/')}/{n}"))

    # ---- fake programs ---------------------------------------------------------------

    def fake(self, name: str, body: str = "exit 0") -> None:
        """A tiny bash script first on PATH that logs its argv, then runs body."""
        script = (
            "#!/bin/bash\n"
            f"{{ printf '%s' {shlex.quote(name)}; printf '{_FIELD}%s' \"$@\"; printf '\\n'; }}"
            f" >> {CALLS_LOG}\n"
            f"{body}\n"
        )
        self.write(f"{FAKE_BIN}/{name}", script, mode=0o755)

    def calls(self) -> list[list[str]]:
        log = self.text(CALLS_LOG) or ""
        return [line.split(_FIELD) for line in log.splitlines()]

    def hook(self, name: str, script: str) -> None:
        """setup.sh runs inside the host before the command, teardown.sh after it."""
        assert name in ("setup.sh", "teardown.sh")
        self.write(f"{TEST_DIR}/{name}", "#!/bin/bash\nset -e\n" + script, mode=0o755)

    # ---- running ---------------------------------------------------------------------

    def env(self, **overrides: str | None) -> dict[str, str]:
        return environment(f"{FAKE_BIN}:{SYSTEM_PATH}", **overrides)

    def command(self, args: list[str]) -> list[str]:
        return [
            "/usr/bin/unshare", "--mount", "--pid", "--net", "--fork", "--kill-child",
            *DEFAULT_SIGNALS, f"ZORVO_HOST_DIR={self.dir}", f"ZORVO_PROJECT_DIR={PROJECT_DIR}",
            str(ENTER), "--", *args,
        ]

    def run(
        self,
        args: list[str],
        input: bytes | str | None = None,
        env: dict[str, str] | None = None,
        timeout: float = 120,
    ) -> subprocess.CompletedProcess:
        """Runs a command in the host with its streams captured (standard input a pipe)."""
        data = input.encode() if isinstance(input, str) else input
        return subprocess.run(
            self.command(args),
            input=data if data is not None else b"",
            capture_output=True,
            env=env if env is not None else self.env(),
            timeout=timeout,
        )

    def zorvo(self, *args: str, **kwargs) -> subprocess.CompletedProcess:
        return self.run([str(ZORVO), *args], **kwargs)

    def spawn(
        self, args: list[str], env: dict[str, str] | None = None, timeout: float = 30
    ) -> pexpect.spawn:
        """Runs a command in the host on a real pseudo-terminal. The transcript is kept in the
        host's directory."""
        command = self.command(args)
        child = pexpect.spawn(
            command[0], command[1:], env=env if env is not None else self.env(),
            timeout=timeout, dimensions=(40, 200),
        )
        child.logfile_read = open(self.dir / "transcript.log", "ab")
        return child

    def spawn_zorvo(self, *args: str, **kwargs) -> pexpect.spawn:
        return self.spawn([str(ZORVO), *args], **kwargs)


def descendant_pid(root_pid: int, name: str) -> int | None:
    """The pid, as seen from here, of the first descendant of root_pid whose command is name."""
    children: dict[int, list[int]] = {}
    comms: dict[int, str] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                data = f.read()
        except OSError:
            continue
        comm = data[data.index("(") + 1 : data.rindex(")")]
        ppid = int(data[data.rindex(")") + 2 :].split()[1])
        children.setdefault(ppid, []).append(int(entry))
        comms[int(entry)] = comm
    queue = [root_pid]
    while queue:
        pid = queue.pop(0)
        for child in children.get(pid, []):
            if comms.get(child) == name[:15]:
                return child
            queue.append(child)
    return None


# ---- what another local user can do, and what changed ---------------------------------------
# Added as functions over a Host so that other helpers can grow beside them.


def upper_path(host: Host, path: str) -> Path:
    """Where the host keeps its own copy of a path, as seen from outside."""
    return host._upper(path)


def chown(host: Host, path: str, uid: int, gid: int | None = None) -> None:
    """Gives a path the host made (file, directory or link itself) to another owner."""
    os.lchown(host._upper(path), uid, uid if gid is None else gid)


def mkfifo(host: Host, path: str) -> None:
    host._make_parents(path)
    os.mkfifo(host._upper(path), 0o644)


def snapshot(host: Host) -> dict[str, tuple]:
    """Every path the host has changed so far (all of them live in its upper layer), with its
    kind, owner, mode, content or link target and extended attributes; the test's own
    directory left out. Two snapshots differ exactly where the file system changed."""
    taken: dict[str, tuple] = {}
    for directory, names, files in os.walk(host.upper):
        for name in names + files:
            outside = Path(directory) / name
            inside = "/" + str(outside.relative_to(host.upper))
            if inside == TEST_DIR or inside.startswith(TEST_DIR + "/"):
                continue
            info = outside.lstat()
            if stat.S_ISDIR(info.st_mode) and _same_as_machine(inside, info):
                continue  # copied up on the way to a file, otherwise as it was
            if stat.S_ISLNK(info.st_mode):
                body: bytes | str = os.readlink(outside)
            elif stat.S_ISREG(info.st_mode):
                body = outside.read_bytes()
            else:
                body = ""
            try:
                # The overlay keeps notes of its own in trusted.overlay.* attributes.
                attrs = sorted((a, os.getxattr(outside, a, follow_symlinks=False))
                               for a in os.listxattr(outside, follow_symlinks=False)
                               if not a.startswith("trusted.overlay."))
            except OSError:
                attrs = []
            taken[inside] = (stat.S_IFMT(info.st_mode), info.st_uid, info.st_gid,
                             stat.S_IMODE(info.st_mode), body, tuple(attrs))
    return taken


def _same_as_machine(path: str, info: os.stat_result) -> bool:
    try:
        real = os.lstat(path)
    except OSError:
        return False
    return (real.st_mode, real.st_uid, real.st_gid) == (info.st_mode, info.st_uid, info.st_gid)


def changed_paths(before: dict[str, tuple], after: dict[str, tuple]) -> set[str]:
    """The paths made, removed or changed between two snapshots. A directory counts only for
    its own owner or mode, not for its entries."""
    return {p for p in before.keys() | after.keys() if before.get(p) != after.get(p)}


# The aarch64 program of the cross build (./test.sh builds it), run under qemu's user-mode
# emulator; the tests that need it are skipped when it is absent.
ZORVO_ARM64 = Path(
    os.environ.get("ZORVO_ARM64_BIN", PROJECT_DIR / "build-arm64" / "zorvo-helper")
).resolve()
QEMU_ARM64 = Path("/usr/bin/qemu-aarch64-static")


def sanitizer_build(program: Path = ZORVO) -> bool:
    """Whether the program is the sanitizers' build: it needs several times the memory, and its
    run-time library cannot start under a limit of the address space."""
    dynamic = subprocess.run(["readelf", "--dynamic", str(program)], capture_output=True).stdout
    return b"libasan" in dynamic


# The peak resident size a run that holds little may reach, in KiB, as GNU time reports it.
SMALL_PEAK_KIB = (128 if sanitizer_build() else 16) * 1024
