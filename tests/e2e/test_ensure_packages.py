"""scripts/ensure-packages.sh, which every stage of test.sh and build.sh run first: it installs
only what is truly missing, and another apt or dpkg run holding the locks makes it wait, not
fail. apt and dpkg work here on a package database and lists of their own (APT_CONFIG,
DPKG_ADMINDIR) inside a throwaway host, so the machine's own are never read for the answer
nor changed."""

from __future__ import annotations

import shlex
import subprocess
from pathlib import Path

import pytest

from throwaway_host import PROJECT_DIR, TEST_DIR, Host

SCRIPT = PROJECT_DIR / "scripts" / "ensure-packages.sh"
PROBE = "zorvo-lock-probe"
WORLD = TEST_DIR + "/world"
REPO = TEST_DIR + "/repo"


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


def build_package(directory: Path, name: str, files: dict[str, tuple[str, int]]) -> bytes:
    """A .deb of the given files (path inside the package: content and mode); DEBIAN/control
    is made here, DEBIAN/postinst and the rest come with the files."""
    tree = directory / name
    for path, (content, mode) in {
        "DEBIAN/control": (f"Package: {name}\nVersion: 1.0\nArchitecture: all\n"
                           "Maintainer: Test <test@localhost>\n"
                           "Description: a package of the test's own\n", 0o644),
        **files,
    }.items():
        target = tree / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(content)
        target.chmod(mode)
    built = directory / f"{name}_1.0_all.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree, built], check=True,
                   capture_output=True)
    return built.read_bytes()


def local_repository(host: Host, directory: Path, packages: dict[str, bytes]) -> str:
    """The packages as a repository inside the host, at REPO; gives its sources.list line."""
    for name, data in packages.items():
        host.write(f"{REPO}/{name}_1.0_all.deb", data)
        (directory / f"{name}_1.0_all.deb").write_bytes(data)
    index = subprocess.run(["dpkg-scanpackages", "-m", ".", "/dev/null"], cwd=directory,
                           check=True, capture_output=True).stdout
    host.write(f"{REPO}/Packages", index)
    return f"deb [trusted=yes] file:{REPO} ./\n"


class World:
    """Inside a throwaway host: a package database, apt configuration, lists and cache of the
    test's own, and a local repository that offers the packages (one empty package unless
    told). The packages' files go below a root of their own, or, with host_root, into the
    host's own file system, where their maintainer scripts then run as on a machine."""

    def __init__(self, host: Host, directory: Path, packages: dict[str, bytes] | None = None,
                 host_root: bool = False):
        self.host = host
        self.dir = WORLD
        self.admin = f"{WORLD}/root/var/lib/dpkg"
        where = f'"--admindir={self.admin}"' if host_root else f'"--root={WORLD}/root"'
        for sub in ("info", "updates", "triggers"):
            host.mkdir(f"{self.admin}/{sub}")
        for sub in ("apt.conf.d", "preferences.d", "sources.list.d", "trusted.gpg.d"):
            host.mkdir(f"{WORLD}/etc/apt/{sub}")
        for sub in ("state/lists/partial", "cache/archives/partial", "log"):
            host.mkdir(f"{WORLD}/{sub}")
        host.write(f"{self.admin}/status", "")
        host.write(f"{self.admin}/available", "")
        directory.mkdir()
        if packages is None:
            packages = {PROBE: build_package(directory, PROBE, {})}
        sources = local_repository(host, directory, packages)
        host.write(f"{WORLD}/etc/apt/sources.list", sources)
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                              text=True).stdout.strip()
        host.write(f"{WORLD}/apt.conf",
                   f'Dir::Etc "{WORLD}/etc/apt/";\n'
                   f'Dir::State "{WORLD}/state/";\n'
                   f'Dir::State::status "{self.admin}/status";\n'
                   f'Dir::Cache "{WORLD}/cache/";\n'
                   f'Dir::Log "{WORLD}/log/";\n'
                   f'APT::Architecture "{arch}";\n'
                   f'APT::Architectures {{ "{arch}"; }};\n'
                   'APT::Sandbox::User "root";\n'
                   f'DPkg::Options {{ {where}; "--log={WORLD}/log/dpkg.log"; }};\n')

    def env(self) -> dict[str, str]:
        return self.host.env(APT_CONFIG=f"{WORLD}/apt.conf", DPKG_ADMINDIR=self.admin)

    def run(self, script: str) -> subprocess.CompletedProcess:
        return self.host.run(["/bin/bash", "-c", f"set -e\n{script}"], env=self.env(), timeout=300)

    def status(self, package: str) -> str:
        return self.run(f"dpkg-query -W -f='${{Status}}' {package}").stdout.decode()


def ensure(*packages: str) -> str:
    """The script line that installs the packages as the stages do."""
    return f"source {shlex.quote(str(SCRIPT))}\nensure_packages {shlex.join(packages)}\n"


@pytest.fixture
def world(host, tmp_path):
    return World(host, tmp_path / "world")


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_only_a_package_truly_missing_is_installed(world, host, case):
    _, line, present = case
    # p-base is the package whose triggers p-awaited waits for.
    host.write(f"{world.admin}/status", stanza("p-base", "install ok installed") + line)
    package = line.split("\n", 1)[0].removeprefix("Package: ") if line else "p-never"
    host.fake("apt-get")
    ran = world.run(ensure(package))
    assert ran.returncode == 0, ran.stderr
    called = [call[1:] for call in host.calls() if call[0] == "apt-get"]
    if present:
        assert called == [] and ran.stdout == b""
    else:
        assert ran.stdout == f"Installing {package}\n".encode()
        timeout = ["-o", "DPkg::Lock::Timeout=900"]
        assert called == [[*timeout, "update", "-qq"],
                          [*timeout, "install", "-y", "-qq", "--no-install-recommends", package]]


# Another apt run: a process that holds a lock file as apt does (a POSIX record lock) until
# FILE.release appears, started in the background; "hold FILE" returns once the lock is taken.
# The holders are let go by events, not by time, so a slow machine sees the same order.
HOLD = """
hold() {
  /usr/bin/python3 -c '
import fcntl, os, sys, time
f = open(sys.argv[1], "a+")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
deadline = time.monotonic() + 240
while not os.path.exists(sys.argv[1] + ".release") and time.monotonic() < deadline:
    time.sleep(0.05)
' "$1" > "$1.held" &
  until [ -s "$1.held" ]; do sleep 0.05; done
}
release() {
  touch "$1.release"
  /usr/bin/python3 -c '
import fcntl, sys, time
f = open(sys.argv[1], "a+")
while True:
    try:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        break
    except OSError:
        time.sleep(0.05)
' "$1"
  rm -f "$1.release" "$1.held"
}
"""


def test_another_apt_run_holding_the_locks_is_waited_for(world):
    lists = f"{WORLD}/state/lists/lock"
    frontend = f"{world.admin}/lock-frontend"
    ran = world.run(
        HOLD +
        # Sure that the lock is apt's: apt-get alone gives up at once.
        f"hold {lists}\n"
        "if apt-get update -qq 2>/tmp/alone; then exit 11; fi\n"
        "grep -q 'Could not get lock' /tmp/alone || exit 12\n"
        f"release {lists}\n"
        f"hold {lists}\n"
        f"hold {frontend}\n"
        # The other run ends only once the stage has said that it waits for it.
        "(until grep -q 'waiting for it' /tmp/ensure.err 2>/dev/null; do sleep 0.1; done\n"
        f" echo released >/tmp/order; release {lists}\n"
        f" sleep 1; release {frontend}) &\n"
        + ensure(PROBE).rstrip("\n") + " 2> >(tee /tmp/ensure.err >&2)\n"
        "wait\n"
        "cat /tmp/order\n")
    assert ran.returncode == 0, ran.stderr
    assert b"another apt or dpkg run holds a lock; waiting for it" in ran.stderr
    assert ran.stdout.endswith(b"released\n")
    assert world.status(PROBE) == "install ok installed"


SERVICE = "zorvo-service-probe"

# What debhelper writes into a package's postinst for a systemd unit and an init script, and a
# daemon started by the script itself, as a few packages' scripts do.
POSTINST = f"""#!/bin/sh
set -e
if [ "$1" = configure ]; then
  deb-systemd-helper unmask {SERVICE}.service >/dev/null || true
  if deb-systemd-helper --quiet was-enabled {SERVICE}.service; then
    deb-systemd-helper enable {SERVICE}.service >/dev/null || true
  else
    deb-systemd-helper update-state {SERVICE}.service >/dev/null || true
  fi
  if [ -d /run/systemd/system ]; then
    systemctl --system daemon-reload >/dev/null || true
    deb-systemd-invoke start {SERVICE}.service >/dev/null || true
  fi
  if [ -x /etc/init.d/{SERVICE} ]; then
    update-rc.d {SERVICE} defaults >/dev/null
    if [ ! -d /run/systemd/system ]; then
      invoke-rc.d {SERVICE} start || exit 1
    fi
  fi
  setsid /bin/sleep 1002 </dev/null >/dev/null 2>&1 &
fi
"""

UNIT = """[Unit]
Description=a service of the test's own
[Service]
ExecStart=/bin/sleep 1001
[Install]
WantedBy=multi-user.target
"""

INIT_SCRIPT = f"""#!/bin/sh
### BEGIN INIT INFO
# Provides:          {SERVICE}
# Required-Start:
# Required-Stop:
# Default-Start:     2 3 4 5
# Default-Stop:      0 1 6
# Short-Description: a service of the test's own
### END INIT INFO
case "$1" in
  start) start-stop-daemon --start --background --exec /bin/sleep -- 1001 ;;
  stop) ;;
esac
"""

WANTS_LINK = f"/etc/systemd/system/multi-user.target.wants/{SERVICE}.service"

# After the install, inside the host: the service's boot links, the test's daemons still
# running, and whether a policy-rc.d is left.
REPORT = f"""
echo "links:" $(find /etc/systemd/system /etc/rc2.d -name '*{SERVICE}*' \\( -path '*.wants/*' -o -name 'S*' \\) | sort)
echo "running:" $(pgrep -x -a sleep | grep -c ' 100[12]$' || true)
echo "policy:" $(test -e /usr/sbin/policy-rc.d && echo left || echo none)
"""


@pytest.mark.parametrize("systemd", [True, False], ids=["systemd", "no systemd"])
@pytest.mark.parametrize("enabled_before", [False, True], ids=["new", "enabled before"])
def test_installing_leaves_the_services_as_they_were(host, tmp_path, systemd, enabled_before):
    directory = tmp_path / "packages"
    directory.mkdir()
    package = build_package(directory, SERVICE, {
        "DEBIAN/postinst": (POSTINST, 0o755),
        f"lib/systemd/system/{SERVICE}.service": (UNIT, 0o644),
        f"etc/init.d/{SERVICE}": (INIT_SCRIPT, 0o755),
    })
    world = World(host, tmp_path / "world", {SERVICE: package}, host_root=True)
    # The machine may have a policy of its own (a container's that forbids every start);
    # this host has none, as a machine run by systemd.
    host.remove("/usr/sbin/policy-rc.d")
    # A stand-in systemctl that would start the unit's daemon, as systemd would.
    host.fake("systemctl", 'case "$*" in *start*) setsid /bin/sleep 1001 </dev/null >/dev/null '
                           '2>&1 & ;; esac')
    if systemd:
        host.hook("setup.sh", "mkdir -p /run/systemd/system\n")
    if enabled_before:
        host.symlink(WANTS_LINK, f"/lib/systemd/system/{SERVICE}.service")
    ran = world.run(ensure(SERVICE) + REPORT)
    assert ran.returncode == 0, ran.stderr
    report = ran.stdout.decode().splitlines()[-3:]
    assert report == [f"links: {WANTS_LINK}" if enabled_before else "links:", "running: 0",
                      "policy: none"], ran.stdout.decode()
    assert world.status(SERVICE) == "install ok installed"
    assert not [call for call in host.calls() if call[0] == "systemctl" and "start" in call]
