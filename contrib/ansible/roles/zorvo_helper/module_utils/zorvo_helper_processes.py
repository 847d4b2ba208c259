# -*- coding: utf-8 -*-
"""The host's running daemons, root's only, read from /proc as the program reads a listed
process; the one runner of every program the role's modules start; whether the host is a k3s
or RKE2 node."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import signal
import stat
import subprocess

from ansible.module_utils.zorvo_helper_trust import (
    PathRefused, fields_of, root_only, trusted_owner, trusted_processes, walk)

# The systemd units of k3s and RKE2, servers and agents.
RANCHER_UNITS = ("k3s", "k3s-agent", "rke2-server", "rke2-agent")


class Process(object):
    def __init__(self, pid, name, executable, args, started):
        self.pid = pid
        self.name = name  # the base name its own arguments give as their program
        self.executable = executable  # the program file it runs
        self.args = args
        self.started = started  # when it started, in seconds since the epoch, or None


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


def processes(program, trusted=root_only):
    """The running processes whose own arguments name the program (a name, or a test of the
    name) and whose real and effective uid are trusted: root's unless said otherwise. Anyone
    may start a process under any name and with any arguments; the role runs as root and acts
    on what it finds, so another user's count for nothing."""
    found = []
    for pid, process in trusted_processes(program, trusted):
        with process:
            args = process.arguments()
            command_line = process.command_line()
            if not args or not command_line:
                continue
            name = fields_of(command_line)[0].rsplit("/", 1)[-1]
            executable = safe_program(process.executable())
            found.append(Process(pid, name, executable, args, process.started()))
    return found


def safe_program(path):
    """The path when it is a program file root may run: reached through links and directories
    no other user controls, itself root's or the module's user's and writable by no one else;
    else None."""
    if not path or not path.startswith("/"):
        return None
    try:
        resolved, exists = walk(path)
        info = os.stat(resolved) if exists else None
    except (PathRefused, OSError):
        return None
    if (info is None or not stat.S_ISREG(info.st_mode) or not trusted_owner(info.st_uid)
            or info.st_mode & 0o022 or not os.access(resolved, os.X_OK)):
        return None
    return path


def find_program(name):
    """The program's path on PATH, or in the system's directories, or None. A relative
    directory of PATH, and a program another user could change, are passed over."""
    directories = os.environ.get("PATH", "").split(os.pathsep)
    for directory in directories + ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin",
                                    "/sbin", "/bin"]:
        if directory.startswith("/"):
            candidate = safe_program(os.path.join(directory, name))
            if candidate:
                return candidate
    return None


# Seconds a program the readers start (systemctl, containerd, docker, ps) may take.
READER_TIMEOUT = 60


def plain_environment():
    """The module's environment for the programs it starts, without colours: their output is
    read, and shown as text."""
    env = dict(os.environ)
    env["NO_COLOR"] = "1"
    env.pop("FORCE_COLOR", None)
    return env


class Finished(object):
    """How a program ended: rc its status (127: it could not start; None: it was ended at its
    time limit, or by the one who ran it), out and err its output and error output as text
    (bytes that are no UTF-8 kept as surrogate escapes). It unpacks as (rc, out, err)."""

    def __init__(self, rc, out, err):
        self.rc = rc
        self.out = out
        self.err = err

    @property
    def timed_out(self):
        return self.rc is None

    def __iter__(self):
        return iter((self.rc, self.out, self.err))


def _text(data):
    return (data or b"").decode("utf-8", "surrogateescape")


def start_program(args, **streams):
    """The program started in a session of its own, so that it and whatever it starts can be
    ended together, with the plain environment and no descriptor of the module's but its
    streams."""
    return subprocess.Popen(args, env=plain_environment(), start_new_session=True,
                            close_fds=True, **streams)


def end_program(child):
    """Ends the program and everything in its session, and collects its status."""
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except OSError:
        pass  # it and its session have ended already
    child.wait()


def run_program(args, timeout=READER_TIMEOUT):
    """Runs a program to its end, or ends it at the time limit: a Finished."""
    try:
        child = start_program(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    except OSError as error:
        return Finished(127, "", str(error))
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        end_program(child)
        for stream in (child.stdout, child.stderr):
            stream.close()  # what the killed program wrote is left unread
        return Finished(None, "", "%s did not end within %d seconds" % (args[0], timeout))
    return Finished(child.returncode, _text(out), _text(err))


class Runner(object):
    """run_program with the time limit of the module that calls the readers; each module
    makes one and hands it to the readers it calls."""

    def __init__(self, timeout=READER_TIMEOUT):
        self.timeout = timeout

    def __call__(self, args):
        return run_program(args, self.timeout)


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


def unit_state(run, unit):
    """systemd's word for the unit (active, inactive, failed, activating, ...), or None on a
    host without systemctl."""
    systemctl = find_program("systemctl")
    if systemctl is None:
        return None
    rc, out, _ = run([systemctl, "is-active", unit])
    words = out.split()
    return words[0] if words else None


def rancher_node(run):
    """'k3s' or 'RKE2' when the host is such a node (a unit of theirs active, or their
    program running), else None."""
    active = active_units(run, RANCHER_UNITS)
    if any(u.startswith("k3s") for u in active):
        return "k3s"
    if active:
        return "RKE2"
    for process in processes(lambda name: name.startswith("k3s") or name == "rke2"):
        return "k3s" if process.name.startswith("k3s") else "RKE2"
    return None
