"""The cost of the Ansible role over a fleet, against Ansible's own floor on the same hosts.

Makes N throwaway Docker hosts that take SSH connections, as the end-to-end tests' fleet makes
them (tests/e2e/support/ssh_fleet.py), and times three plays on them with the same ansible.cfg
(pipelining on, ControlPersist on, the forks and strategy given):

- floor: `gather_subset: [min]` facts and one ping, the least any play of the fleet costs;
- first: site.yml on hosts without the program and without a daemon file;
- second: site.yml again, which changes nothing.

Each round puts the hosts back as they were before the first run (an untimed play that removes
what the role wrote), then runs the floor and the role's pair in a random order; the figures are
the medians of the rounds, and the ratios first/floor and second/floor. A play that fails, or a
second run that changes anything, stops the bench: a fast wrong run measures nothing.

ansible-core 2.14 is the machine's own (Debian 12); 2.19 runs from the Debian 13 root the
end-to-end tests cache (tests/e2e/support/debian_roots.py), chrooted into an overlay of it in a
mount namespace made once per fleet, inside the fleet's network namespace.

Run as root (bench/run.sh fleet builds the release program first):
usage: fleet.py PROGRAM [--hosts 1,8,32,64] [--rounds 3] [--controllers 2.14,2.19]
                [--forks 20] [--strategy linear|free] [--keep] [--profile]
"""

from __future__ import annotations

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "support"))
from ansible_controller import controller_environment  # noqa: E402
from mirror_fixtures import docker_host  # noqa: E402 - the end-to-end tests' Docker host
from ssh_fleet import Fleet, _end_with_the_test  # noqa: E402
from throwaway_host import PROJECT_DIR  # noqa: E402

PLAYBOOK = PROJECT_DIR / "contrib" / "ansible" / "site.yml"
BINARY = "zorvo-helper-linux-amd64"
PROGRAM = "/usr/local/bin/zorvo-helper"
CLIENT_FILE = "/root/.docker/config.json"

FLOOR = """\
- name: The floor
  hosts: docker_hosts
  gather_facts: true
  gather_subset: [min]
  tasks:
    - name: Ping
      ansible.builtin.ping:
"""

# What a first run finds: no program, no daemon file, no backups of one.
RESET = f"""\
- name: Back to before the first run
  hosts: docker_hosts
  gather_facts: false
  tasks:
    - name: Remove what the role wrote
      ansible.builtin.shell: rm -rf {PROGRAM} /etc/docker {CLIENT_FILE}
"""


def docker_host_for_the_bench(fleet: Fleet, name: str) -> None:
    host = fleet.add(name)
    docker_host(host)
    for path in (PROGRAM, CLIENT_FILE, "/etc/docker"):
        if os.path.lexists(path):
            host.remove(path)


class Controller:
    """An ansible-playbook of one ansible-core, with its own home, inventory and ansible.cfg."""

    def __init__(self, fleet: Fleet, directory: Path, dist: Path, version: str,
                 forks: int, strategy: str):
        self.fleet = fleet
        self.dir = directory
        self.version = version
        self.holder: subprocess.Popen | None = None
        self.top: Path | None = None
        (directory / "home").mkdir(parents=True)
        inventory = directory / "hosts"
        inventory.write_text(
            "[docker_hosts]\n"
            + "".join(f"{h.name} ansible_host={h.address}\n" for h in fleet.hosts)
            + "\n[docker_hosts:vars]\nansible_user=root\nansible_become=false\n"
            + f"zorvo_helper_dist_dir={dist}\n"
        )
        (directory / "floor.yml").write_text(FLOOR)
        (directory / "reset.yml").write_text(RESET)
        # The socket directory's path is short: a Unix socket's name has 108 bytes at most.
        self.control_dir = Path(tempfile.mkdtemp(prefix="zf-cp-"))
        (directory / "ansible.cfg").write_text(
            "[defaults]\n"
            f"inventory = {inventory}\n"
            f"private_key_file = {fleet.client_key}\n"
            "interpreter_python = /usr/bin/python3\n"
            f"forks = {forks}\n"
            f"strategy = {strategy}\n"
            "retry_files_enabled = False\n"
            "[ssh_connection]\n"
            "pipelining = True\n"
            f"control_path_dir = {self.control_dir}\n"
            f"ssh_args = -F /dev/null -o UserKnownHostsFile={fleet.known_hosts}"
            " -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes"
            " -o IdentitiesOnly=yes -o ControlMaster=auto -o ControlPersist=120s\n"
        )
        if version != "2.14":
            self._enter_root()

    def _enter_root(self) -> None:
        """A mount namespace, held by a sleeping process, whose overlay of the cached root holds
        the fleet's files (the project, this controller's directory) at their own paths."""
        from debian_roots import DEBIAN13, make_root

        recipes = {"2.19": DEBIAN13}
        base = make_root(recipes[self.version])
        top = self.top = Path(tempfile.mkdtemp(prefix="zf-root-"))
        self.mount = top / "root"
        shared = sorted({str(PROJECT_DIR), str(self.dir.parent), str(self.control_dir),
                         str(self.fleet.dir)})
        lines = [
            f"mount -t tmpfs tmpfs {top}",
            f"mkdir {top}/upper {top}/work {self.mount}",
            f"mount -t overlay overlay -o lowerdir={base},upperdir={top}/upper,"
            f"workdir={top}/work {self.mount}",
            f"mount -t proc proc {self.mount}/proc",
            f"mount --rbind /dev {self.mount}/dev",
            f"mount -t tmpfs tmpfs {self.mount}/tmp",
        ]
        for path in shared:
            lines += [f"mkdir -p {self.mount}{path}", f"mount --bind {path} {self.mount}{path}"]
        lines += ["echo up", "exec sleep infinity"]
        self.holder = subprocess.Popen(
            ["/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-ec",
             "\n".join(lines)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, preexec_fn=_end_with_the_test,
        )
        assert self.holder.stdout.readline() == b"up\n", "the controller's root is not mounted"

    def command(self, *args: str) -> list[str]:
        if self.holder is None:
            return list(args)
        return ["/usr/bin/nsenter", f"--mount=/proc/{self.holder.pid}/ns/mnt",
                "/usr/sbin/chroot", str(self.mount), *args]

    def env(self) -> dict[str, str]:
        return controller_environment(self.dir)

    def play(self, playbook: Path, log: str | None = None) -> tuple[float, str]:
        """Wall-clock seconds of one ansible-playbook run, and its output; Ansible's log of it
        (timestamped lines) in log.log when log names one."""
        args = self.command("ansible-playbook", str(playbook))
        env = self.env()
        if log is not None:
            (self.dir / f"{log}.log").unlink(missing_ok=True)
            env["ANSIBLE_LOG_PATH"] = str(self.dir / f"{log}.log")
        started = time.monotonic()
        result = self.fleet.run(args, env=env, cwd=self.dir, timeout=1800)
        seconds = time.monotonic() - started
        output = result.stdout.decode() + result.stderr.decode()
        if result.returncode != 0:
            raise SystemExit(f"{playbook.name} under ansible-core {self.version} failed:\n"
                             f"{output[-6000:]}")
        return seconds, output

    def said_version(self) -> str:
        result = self.fleet.run(self.command("ansible-playbook", "--version"), env=self.env())
        return result.stdout.decode().splitlines()[0]

    def close(self) -> None:
        if self.holder is not None:
            self.holder.kill()
            self.holder.wait()
        if self.top is not None:
            # The root was mounted on it in the holder's namespace only: here it is empty.
            self.top.rmdir()
        shutil.rmtree(self.control_dir, ignore_errors=True)


def recap(output: str) -> dict[str, dict[str, int]]:
    return {
        m.group(1): {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
        for m in re.finditer(r"^(\S+)\s+: (ok=.*)$", output, re.MULTILINE)
    }


def task_seconds(log: Path) -> list[tuple[float, str]]:
    """Seconds from each task's banner in Ansible's log to the next banner (or the recap), and
    the task; under the linear strategy the time the whole fleet spent on it."""
    stamps = []
    for line in log.read_text().splitlines():
        m = re.match(r"(\d+-\d+-\d+ \d+:\d+:\d+),(\d+) .*?\| "
                     r"(?:TASK|RUNNING HANDLER|PLAY RECAP) ?\[?([^\]]*)", line)
        if m:
            seconds = time.mktime(time.strptime(m.group(1), "%Y-%m-%d %H:%M:%S"))
            stamps.append((seconds + int(m.group(2)) / 1000, m.group(3) or "recap"))
    return [(stamps[i + 1][0] - stamps[i][0], stamps[i][1]) for i in range(len(stamps) - 1)]


def measure(program: Path, hosts: int, version: str, rounds: int, forks: int,
            strategy: str, keep: bool, profile: bool = False) -> dict[str, float]:
    work = Path(tempfile.mkdtemp(prefix="zorvo-fleet-bench-"))
    dist = work / "dist"
    dist.mkdir()
    shutil.copy(program, dist / BINARY)
    digest = hashlib.sha256((dist / BINARY).read_bytes()).hexdigest()
    (dist / "SHA256SUMS").write_text(f"{digest}  {BINARY}\n")
    fleet = Fleet(work / "fleet")
    controller = None
    try:
        for index in range(hosts):
            docker_host_for_the_bench(fleet, f"h{index + 1:03d}")
        fleet.start()
        controller = Controller(fleet, work / "controller", dist, version, forks, strategy)
        if not controller.said_version().startswith(f"ansible-playbook [core {version}."):
            raise SystemExit(f"not ansible-core {version}: {controller.said_version()}")
        times: dict[str, list[float]] = {"floor": [], "first": [], "second": []}
        entries = {}
        for round_index in range(rounds + 1):  # round 0 warms the caches and is not counted
            controller.play(controller.dir / "reset.yml")
            timed = {}
            order = ["floor", "role"]
            random.shuffle(order)
            for step in order:
                if step == "floor":
                    timed["floor"], _ = controller.play(controller.dir / "floor.yml")
                    continue
                timed["first"], first = controller.play(PLAYBOOK, "first" if profile else None)
                timed["second"], second = controller.play(PLAYBOOK,
                                                          "second" if profile else None)
                changed = {name: c["changed"] for name, c in recap(second).items()
                           if c["changed"]}
                if changed:
                    raise SystemExit(f"the second run changed something: {changed}\n{second}")
                counts = next(iter(recap(second).values()))
                entries = {k: counts[k] for k in ("ok", "changed", "skipped")}
            if round_index > 0:
                for name, seconds in timed.items():
                    times[name].append(seconds)
        if profile:
            for run in ("first", "second"):
                print(f"  {run} run, {hosts} hosts, ansible-core {version}:")
                for seconds, task in task_seconds(controller.dir / f"{run}.log"):
                    print(f"    {seconds:6.2f}  {task}")
        result = {name: statistics.median(values) for name, values in times.items()}
        result.update({f"entries_{k}": v for k, v in entries.items()})
        return result
    finally:
        if controller is not None:
            controller.close()
        fleet.close()
        if keep:
            print(f"kept {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", type=Path, help="the zorvo-helper the role installs")
    parser.add_argument("--hosts", default="1,8,32,64")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--controllers", default="2.14,2.19")
    parser.add_argument("--forks", type=int, default=20)
    parser.add_argument("--strategy", default="linear", choices=["linear", "free"])
    parser.add_argument("--keep", action="store_true", help="keep the fleet's directory")
    parser.add_argument("--profile", action="store_true",
                        help="print the seconds each task took in the last round's runs")
    options = parser.parse_args()
    if options.rounds < 1:
        raise SystemExit("--rounds must be 1 or more")
    # Stopped, the bench still takes its fleet down and removes its directories.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if os.geteuid() != 0:
        raise SystemExit("fleet.py makes namespaces and mounts: run it as root")
    print(f"forks {options.forks}, strategy {options.strategy}, pipelining and ControlPersist "
          f"on; medians of {options.rounds} rounds")
    print(f"{'ansible-core':>12} {'hosts':>5} {'floor s':>8} {'first s':>8} {'second s':>8} "
          f"{'first/floor':>11} {'second/floor':>12}  second run's entries per host")
    for version in options.controllers.split(","):
        for hosts in (int(n) for n in options.hosts.split(",")):
            r = measure(options.program.resolve(), hosts, version, options.rounds,
                        options.forks, options.strategy, options.keep, options.profile)
            print(f"{version:>12} {hosts:>5} {r['floor']:8.2f} {r['first']:8.2f} "
                  f"{r['second']:8.2f} {r['first'] / r['floor']:11.2f} "
                  f"{r['second'] / r['floor']:12.2f}  ok {r['entries_ok']}, "
                  f"skipped {r['entries_skipped']}", flush=True)


if __name__ == "__main__":
    main()
