# -*- coding: utf-8 -*-
"""The host's running daemons, read from /proc, and whether it is a k3s or RKE2 node."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import subprocess

# The systemd units of k3s and RKE2, servers and agents.
RANCHER_UNITS = ("k3s", "k3s-agent", "rke2-server", "rke2-agent")


class Process(object):
    def __init__(self, pid, name, executable, args):
        self.pid = pid
        self.name = name  # the executable's base name
        self.executable = executable
        self.args = args

    @property
    def started(self):
        """When it started, in seconds since the epoch (to a second or so), or None."""
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/stat") as f:
                boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
        except (IOError, OSError, IndexError, StopIteration, ValueError):
            return None
        return boot + int(fields[19]) / float(os.sysconf("SC_CLK_TCK"))


def started_before_change(process, path):
    """Whether the process started before the file last changed, so that it runs with an older
    file than the one there now: a restart that failed, or one that never came."""
    started = process.started if process else None
    try:
        changed = os.stat(path).st_mtime
    except OSError:
        return False
    # The start time is known to about a second; a restart right after the write is not stale.
    return started is not None and started < changed - 2


def processes():
    """The processes this host's /proc shows, kernel threads left out."""
    found = []
    for entry in sorted(os.listdir("/proc")):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                raw = f.read()
        except (IOError, OSError):
            continue
        if not raw:
            continue
        args = [a.decode("utf-8", "replace") for a in raw.rstrip(b"\0").split(b"\0")]
        try:
            executable = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            executable = args[0]
        if executable.endswith(" (deleted)"):
            executable = executable[:-len(" (deleted)")]
        found.append(Process(int(entry), os.path.basename(args[0]) or os.path.basename(executable),
                             executable, args))
    return found


def find_program(name):
    """The program's path on PATH, or in the system's directories, or None."""
    directories = os.environ.get("PATH", "").split(os.pathsep)
    for directory in directories + ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin",
                                    "/sbin", "/bin"]:
        candidate = os.path.join(directory, name)
        if directory and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def run_program(args):
    """(status, output, error output) of a program run to its end; 127 when it cannot start."""
    try:
        child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
    except OSError as error:
        return 127, "", str(error)
    out, err = child.communicate()
    return child.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def active_units(run, units):
    """Those of units that systemd reports active; none on a host without systemctl."""
    systemctl = find_program("systemctl")
    if systemctl is None:
        return []
    rc, out, _ = run([systemctl, "is-active"] + list(units))
    states = out.split()
    if len(states) != len(units):
        return []
    return [unit for unit, state in zip(units, states) if state == "active"]


def rancher_node(run):
    """'k3s' or 'RKE2' when the host is such a node (a unit of theirs active, or their
    program running), else None."""
    active = active_units(run, RANCHER_UNITS)
    if any(u.startswith("k3s") for u in active):
        return "k3s"
    if active:
        return "RKE2"
    for process in processes():
        base = os.path.basename(process.executable)
        if base == "k3s" or process.name.startswith("k3s"):
            return "k3s"
        if base == "rke2" or process.name == "rke2":
            return "RKE2"
    return None
