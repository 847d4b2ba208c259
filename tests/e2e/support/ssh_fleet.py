"""Throwaway hosts that stay up and take SSH connections, for tests that manage several hosts
at once from outside, as a configuration tool does.

A Fleet makes one network namespace, held open by a sleeping process, and starts each of its
hosts inside it: a throwaway host as throwaway_host.py makes them (its own overlay of the root
file system, its own mount and PID namespaces) whose command is Debian's sshd, listening on the
host's own loopback address (127.0.1.1, 127.0.1.2, ...) with a host key made here and one
authorised key, the fleet's client key. Programs that must reach the hosts run inside the same
network namespace through Fleet.run; they see the machine's own file system.
"""

from __future__ import annotations

import ctypes
import signal
import subprocess
import time
from pathlib import Path

from throwaway_host import (
    DEFAULT_SIGNALS, ENTER, FAKE_BIN, PROJECT_DIR, SYSTEM_PATH, TEST_DIR, Host,
)

SSH_DIR = TEST_DIR + "/ssh"
SSHD_CONFIG = SSH_DIR + "/sshd_config"
HOST_KEY = SSH_DIR + "/host_ed25519_key"
AUTHORIZED_KEYS = SSH_DIR + "/authorized_keys"


def _end_with_the_test() -> None:
    """In the child before it runs: a test run that is killed takes the fleet with it."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL)


def _keygen(path: Path) -> str:
    """A new ed25519 key pair at path (private) and path.pub; gives the public line."""
    subprocess.run(
        ["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", path.name, "-f", str(path)],
        check=True, capture_output=True,
    )
    return path.with_name(path.name + ".pub").read_text().strip()


class SshHost(Host):
    def __init__(self, directory: Path, name: str, address: str):
        super().__init__(directory)
        self.name = name
        self.address = address
        self.process: subprocess.Popen | None = None
        self.log = self.dir / "sshd.log"
        key_dir = self.dir / "keys"
        key_dir.mkdir(exist_ok=True)
        public = _keygen(key_dir / "host_ed25519_key")
        self.known_hosts_line = f"{address} {' '.join(public.split()[:2])}"
        self.write(HOST_KEY, (key_dir / "host_ed25519_key").read_bytes(), mode=0o600)

    def _sshd_config(self) -> str:
        return (
            f"ListenAddress {self.address}\n"
            "Port 22\n"
            f"HostKey {HOST_KEY}\n"
            f"AuthorizedKeysFile {AUTHORIZED_KEYS}\n"
            "PermitRootLogin prohibit-password\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            "UsePAM no\n"
            "PidFile none\n"
            "Subsystem sftp internal-sftp\n"
            # Sessions find the host's fake programs first, as the program under test does.
            f"SetEnv PATH={FAKE_BIN}:{SYSTEM_PATH} LANG=C.UTF-8\n"
        )

    def start(self, network_pid: int, client_key: str) -> None:
        # The machine's own shell start-up files would put its private tool directories in
        # front of every session's PATH.
        for rc in ("/root/.bashrc", "/root/.profile"):
            if Path(rc).exists():
                self.remove(rc)
        self.write(AUTHORIZED_KEYS, client_key + "\n", mode=0o600)
        self.write(SSHD_CONFIG, self._sshd_config())
        sshd = f"mkdir -p -m 0755 /run/sshd && exec /usr/sbin/sshd -D -e -f {SSHD_CONFIG}"
        command = [
            "/usr/bin/nsenter", f"--net=/proc/{network_pid}/ns/net",
            "/usr/bin/unshare", "--mount", "--pid", "--fork", "--kill-child",
            *DEFAULT_SIGNALS, f"ZORVO_HOST_DIR={self.dir}", f"ZORVO_PROJECT_DIR={PROJECT_DIR}",
            str(ENTER), "--", "/bin/sh", "-c", sshd,
        ]
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                env={"PATH": SYSTEM_PATH, "LANG": "C.UTF-8"}, preexec_fn=_end_with_the_test,
            )
        listening = f"Server listening on {self.address} port 22.".encode()
        for _ in range(2400):  # a minute at most, on a busy machine
            if listening in self.log.read_bytes():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.025)
        raise AssertionError(f"sshd of {self.name} did not start:\n{self.log.read_text()}")

    def stop(self) -> None:
        # unshare ignores SIGTERM while it waits; killed, it takes the host's whole PID
        # namespace with it (--kill-child).
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)


class Fleet:
    def __init__(self, directory: Path):
        self.dir = Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.client_key = self.dir / "id_ed25519"
        self._client_public = _keygen(self.client_key)
        self.known_hosts = self.dir / "known_hosts"
        self.hosts: list[SshHost] = []
        self._network = subprocess.Popen(
            ["/usr/bin/unshare", "--net", "/bin/sh", "-c",
             "ip link set lo up && echo up && exec sleep infinity"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, preexec_fn=_end_with_the_test,
        )
        assert self._network.stdout.readline() == b"up\n", "the network namespace is not up"

    @property
    def network_pid(self) -> int:
        """A process in the fleet's network namespace, for /proc/PID/ns/net."""
        return self._network.pid

    def add(self, name: str) -> SshHost:
        """A new host, not yet started; its address is the next free one."""
        address = f"127.0.1.{len(self.hosts) + 1}"
        host = SshHost(self.dir / name, name, address)
        self.hosts.append(host)
        return host

    def start(self) -> None:
        """Starts every host's sshd and writes the known_hosts file that names their keys."""
        for host in self.hosts:
            host.start(self._network.pid, self._client_public)
        self.known_hosts.write_text("".join(h.known_hosts_line + "\n" for h in self.hosts))

    def run(self, args: list[str], env: dict[str, str], timeout: float = 600,
            cwd: Path | None = None) -> subprocess.CompletedProcess:
        """Runs a program of the machine inside the fleet's network namespace."""
        return subprocess.run(
            [*DEFAULT_SIGNALS, "/usr/bin/nsenter", f"--net=/proc/{self.network_pid}/ns/net", *args],
            env=env, cwd=cwd, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL,
        )

    def popen(self, args: list[str], **kwargs) -> subprocess.Popen:
        """Starts a program of the machine inside the fleet's network namespace, a peer that
        serves the hosts for the rest of the test; it ends with the test run."""
        return subprocess.Popen(
            [*DEFAULT_SIGNALS, "/usr/bin/nsenter", f"--net=/proc/{self.network_pid}/ns/net", *args],
            stdin=subprocess.DEVNULL, preexec_fn=_end_with_the_test, **kwargs,
        )

    def close(self) -> None:
        try:
            for host in self.hosts:
                host.stop()
        finally:
            self._network.kill()
            self._network.wait()

    def __enter__(self) -> Fleet:
        return self

    def __exit__(self, *exc) -> None:
        self.close()
