# -*- coding: utf-8 -*-
"""What the role's modules may believe on a host that other local users share, judged as
zorvo-helper judges it: the modules run as root, and anyone can start a process under any name
with any arguments, or put a link or a directory of theirs where root will read or write.

  - A listed process is read through one handle on its /proc directory, and it counts only
    when its own arguments name the program and its real and effective uid are trusted.
  - A path is walked link by link: every link and directory on the way must belong to root or
    to the module's user, no directory may be writable by others unless it is sticky, and an
    entry of a sticky directory writable by others must belong to root or that user too.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re
import stat

MAX_ARGUMENTS_BYTES = 64 * 1024  # of a process's cmdline or status in /proc
MAX_ENVIRONMENT_BYTES = 1 << 20  # of its environ
MAX_LINKS = 40  # as many as the kernel follows before it gives up
# The Unicode White_Space characters, which separate the fields of a line for the program.
_WHITE_SPACE = re.compile(u"[\t\n\x0b\x0c\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029"
                          u"\u202f\u205f\u3000]+")


def fields_of(text):
    """The pieces of a text between runs of white space, as the program splits a line."""
    return [field for field in _WHITE_SPACE.split(text) if field]


def trusted_owner(uid):
    """Root, or the user the module runs as."""
    return uid == 0 or uid == os.geteuid()


def root_only(uid):
    return uid == 0


# ---- a listed process, as it describes itself in /proc ----------------------------------------


class ListedProcess:
    """A process a process list named, read through one descriptor of its /proc directory: the
    id a line shows may pass to another process before it is looked up, and a descriptor stays
    bound to the process it was opened for (every read fails once that one has ended)."""

    def __init__(self, directory):
        self._directory = directory

    @classmethod
    def open(cls, pid):
        """None unless pid is decimal digits naming a process that may be looked at."""
        if len(pid) > 10 or not _is_decimal(pid):
            return None
        try:
            return cls(os.open("/proc/" + pid, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW))
        except OSError:
            return None

    def close(self):
        os.close(self._directory)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read(self, name, limit):
        """The whole file, or None when it cannot be read within the limit."""
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=self._directory)
        except OSError:
            return None
        try:
            data = b""
            while len(data) < limit:
                piece = os.read(fd, 65536)
                if not piece:
                    return data
                data += piece
            return None
        except OSError:
            return None
        finally:
            os.close(fd)

    def arguments(self):
        """Its arguments, each as it was given."""
        data = self._read("cmdline", MAX_ARGUMENTS_BYTES)
        if data is None:
            return None
        return [a.decode("utf-8", "surrogateescape") for a in data.rstrip(b"\0").split(b"\0")]

    def command_line(self):
        """Its arguments joined with blanks, as `ps` shows them."""
        data = self._read("cmdline", MAX_ARGUMENTS_BYTES)
        return None if data is None else data.replace(b"\0", b" ").decode(
            "utf-8", "surrogateescape")

    def owners(self):
        """(real uid, effective uid) from its status."""
        data = self._read("status", MAX_ARGUMENTS_BYTES)
        if data is None:
            return None
        for line in data.decode("utf-8", "surrogateescape").split("\n"):
            if line.startswith("Uid:"):
                ids = fields_of(line[4:])
                if len(ids) < 2 or not all(_is_decimal(i) for i in ids[:2]):
                    return None
                return int(ids[0]), int(ids[1])
        return None

    def environment_variable(self, name):
        """A variable of the environment it was started with, the first of its name."""
        data = self._read("environ", MAX_ENVIRONMENT_BYTES)
        if data is None:
            return None
        prefix = name.encode() + b"="
        for entry in data.split(b"\0"):
            if entry.startswith(prefix):
                return entry[len(prefix):].decode("utf-8", "surrogateescape")
        return None

    def _link(self, name):
        try:
            return os.readlink(name, dir_fd=self._directory)
        except OSError:
            return None

    def working_directory(self):
        """Its working directory, when that can be read and is an absolute path."""
        target = self._link("cwd")
        return target if target and target.startswith("/") else None

    def executable(self):
        """The program file it runs, when that can be read and is an absolute path."""
        target = self._link("exe")
        if target and target.endswith(" (deleted)"):
            target = target[:-len(" (deleted)")]
        return target if target and target.startswith("/") else None

    def started(self):
        """When it started, in seconds since the epoch (to a second or so), or None."""
        data = self._read("stat", MAX_ARGUMENTS_BYTES)
        try:
            fields = data.decode("ascii", "replace").rsplit(")", 1)[1].split()
            with open("/proc/stat") as f:
                boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
            return boot + int(fields[19]) / float(os.sysconf("SC_CLK_TCK"))
        except (AttributeError, IOError, OSError, IndexError, StopIteration, ValueError):
            return None


def _is_decimal(text):
    return bool(text) and not text.strip("0123456789")


def is_program_named(command_line, program):
    """Whether the last element of the command line's first token's path is the program (a
    name, or a test of the name)."""
    tokens = fields_of(command_line)
    if not tokens:
        return False
    name = tokens[0].rsplit("/", 1)[-1]
    return program(name) if callable(program) else name == program


def open_trusted_process(pid, program, trusted):
    """(the process, its own command line, its owners) when its own arguments name the program
    and its real and effective uid are both trusted; None otherwise. The caller closes it."""
    process = ListedProcess.open(pid)
    if process is None:
        return None
    command_line = process.command_line()
    owners = process.owners() if command_line is not None else None
    if (command_line is None or not is_program_named(command_line, program) or owners is None
            or not trusted(owners[0]) or not trusted(owners[1])):
        process.close()
        return None
    return process, command_line, owners


def trusted_processes(program, trusted=root_only):
    """Every process of /proc whose own arguments name the program and whose real and
    effective uid are trusted, as (pid, process) in the order of their ids. The caller closes
    each."""
    found = []
    for entry in sorted((e for e in os.listdir("/proc") if _is_decimal(e)), key=int):
        opened = open_trusted_process(entry, program, trusted)
        if opened is not None:
            found.append((int(entry), opened[0]))
    return found


# ---- a path, walked as the program walks it -------------------------------------------------


class PathRefused(Exception):
    """A path that cannot be followed safely, or cannot be looked at: the reason, in a line."""


def _check_element(path, info):
    """A link or directory on the way must be trusted, and no directory writable by others
    unless it is sticky."""
    if not trusted_owner(info.st_uid):
        raise PathRefused("unsafe path: %s is owned by uid %d" % (path, info.st_uid))
    if stat.S_ISDIR(info.st_mode) and info.st_mode & 0o022 and not info.st_mode & stat.S_ISVTX:
        raise PathRefused("unsafe path: %s is writable by others" % path)


def walk(path):
    """(the path resolved link by link, whether all of it exists), each link and directory on
    the way judged as the program judges them; the part after the first missing element is
    left as it is, to be made. PathRefused when an element may not be followed."""
    if not path.startswith("/"):
        path = os.path.join(os.getcwd(), path)
    pending = [p for p in path.split("/") if p]
    current = "/"
    sticky = False
    links = 0
    while pending:
        part = pending.pop(0)
        if part == ".":
            continue
        if part == "..":
            current, sticky = os.path.dirname(current) or "/", False
            continue
        candidate = os.path.join(current, part)
        try:
            info = os.lstat(candidate)
        except FileNotFoundError:
            return os.path.join(candidate, *pending) if pending else candidate, False
        except OSError as error:
            raise PathRefused("stat %s: %s" % (candidate, error.strerror.lower()))
        if sticky and not trusted_owner(info.st_uid):
            # Whoever owns an entry of a directory everyone may write to can swap it.
            raise PathRefused("unsafe path: %s is owned by uid %d" % (candidate, info.st_uid))
        if stat.S_ISLNK(info.st_mode):
            _check_element(candidate, info)
            links += 1
            if links > MAX_LINKS:
                raise PathRefused("stat %s: too many levels of symbolic links" % path)
            target = os.readlink(candidate)
            if target.startswith("/"):
                current, sticky = "/", False
            pending = [p for p in target.split("/") if p] + pending
            continue
        if pending:
            if not stat.S_ISDIR(info.st_mode):
                return os.path.join(candidate, *pending), False
            _check_element(candidate, info)
            sticky = bool(info.st_mode & stat.S_ISVTX) and bool(info.st_mode & 0o002)
        current = candidate
    return current, True


def existing_path(path):
    """The path resolved as walk() resolves it, or None when the file or a directory on the
    way is missing."""
    if not path:
        return None
    resolved, exists = walk(path)
    return resolved if exists else None
