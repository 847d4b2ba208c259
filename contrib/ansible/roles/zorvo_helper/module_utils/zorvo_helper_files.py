# -*- coding: utf-8 -*-
"""The file changes of the role's runtime modules: each module plans a list of FileChange,
shows it as a diff (credentials redacted) and, outside check mode, applies it: a backup where
asked, the new content written beside the old file and renamed over it, so a reader sees the
old file or the new one and never a part."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import errno
import os
import re
import shutil
import tempfile
import time

from ansible.module_utils.zorvo_helper_docker import shown_diff, shown_text
from ansible.module_utils.zorvo_helper_trust import PathRefused, walk

REDACTED = "<redacted>"

# Lines of TOML or YAML whose value is a credential, in the forms the role writes and reads.
# Only blanks around the key: YAML's `auth:` ends its line, and the next one (`username:`) is
# no value of it.
_SECRET_LINE = re.compile(
    r"^([ \t]*(?:-[ \t]+)?[\"']?(?:password|auth|identitytoken|identity_token|token)[\"']?"
    r"[ \t]*[=:][ \t]*)\S.*$",
    re.IGNORECASE | re.MULTILINE,
)
# A hosts.toml header that holds an account (someone else's too): the scheme stays, the
# credentials go.
_AUTH_HEADER = re.compile(
    r"^([ \t]*[\"']?authorization[\"']?[ \t]*=.*?\b(?:basic|bearer)[ \t]+)[A-Za-z0-9+/=._~-]+",
    re.IGNORECASE | re.MULTILINE,
)


class FileChange(object):
    """One file the module would make, rewrite (new is bytes) or remove (new is None)."""

    def __init__(self, path, old, new, mode=0o644, backup=False, remove_empty_dir=False,
                 verify=None):
        self.path = path
        self.old = old
        self.new = new
        self.mode = mode
        self.backup = backup
        # The directory the role made for the file goes when the file goes and it is empty.
        self.remove_empty_dir = remove_empty_dir
        # Called with the path of the new content, written beside the file, before it
        # replaces the file; gives None or the reason not to replace it.
        self.verify = verify
        self.old_mode = mode_of(path, None) if old is not None else None

    @property
    def changed(self):
        return self.old != self.new or self.mode_changed

    @property
    def mode_changed(self):
        return self.new is not None and self.old_mode is not None and self.old_mode != self.mode


def safe_path(path):
    """The path resolved link by link, judged as the program judges a path it writes: no link
    or directory on the way that another user controls, so that none can send root's read or
    write elsewhere. PathRefused says which element is unsafe."""
    return walk(path)[0]


def read_bytes(path):
    """The file's content, or None when it does not exist; PathRefused when the way to it is
    not safe."""
    try:
        with open(safe_path(path), "rb") as f:
            return f.read()
    except (IOError, OSError) as error:
        if error.errno == errno.ENOENT:
            return None
        raise


def redact(text, secrets=()):
    """The text with every credential value replaced, for diffs and messages."""
    text = _SECRET_LINE.sub(lambda m: m.group(1) + '"' + REDACTED + '"', text)
    text = _AUTH_HEADER.sub(lambda m: m.group(1) + REDACTED, text)
    for secret in secrets:
        if secret:
            text = text.replace(secret, REDACTED)
    return text


def shown_problem(error, secrets=()):
    """A message for Ansible's output (why a module failed or a file could not be read, a
    notice): credentials redacted, and the words of a file (a key, a path, a line its parser
    quotes) escaped as the program shows text from files, so that the terminal never obeys
    them."""
    return shown_text(redact(str(error), secrets))


def diff_of(change, secrets=()):
    """The change as Ansible's diff: credentials redacted, the text escaped (shown_diff)."""
    def text(data):
        return "" if data is None else redact(data.decode("utf-8", "surrogateescape"), secrets)

    diff = shown_diff(change.path, text(change.old), text(change.new))
    for header, data in (("before_header", change.old), ("after_header", change.new)):
        if data is None:
            diff[header] += " (absent)"
    return diff


def backup_path(path):
    """Beside the file, named for the time, as Ansible's own backups are."""
    return "%s.%s~" % (path, time.strftime("%Y-%m-%d@%H:%M:%S"))


def make_backup(path, limit=0o7777):
    """A copy beside the file, made new (never through a name that is there already) with the
    file's owner, mode and extended attributes (its ACL and SELinux label among them), the
    mode no wider than limit: the mode of the file that replaces it, so that a backup is no
    more readable than the file once it holds credentials."""
    base = backup_path(path)
    target, n = base, 0
    while True:
        try:
            fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            break
        except FileExistsError:
            n += 1
            target = "%s.%d~" % (base, n)
    with os.fdopen(fd, "wb") as copy, open(path, "rb") as original:
        shutil.copyfileobj(original, copy)
        info = os.fstat(original.fileno())
        keep_attributes(original.fileno(), copy.fileno(), info, info.st_mode & 0o7777 & limit)
    return target


def keep_attributes(old_fd, new_fd, info, mode):
    """Gives the new file the old one's owner and extended attributes (ACL, SELinux label,
    capabilities, user attributes), as the program's writer does, then the mode: set last, it
    also narrows what an ACL copied along grants, so that a file made 0600 is root's alone."""
    os.fchown(new_fd, info.st_uid, info.st_gid)
    try:
        names = os.listxattr(old_fd)
    except OSError as error:
        if error.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
            raise
        names = []  # no extended attributes on this file system
    for name in names:
        try:
            value = os.getxattr(old_fd, name)
        except OSError as error:
            if error.errno == errno.ENODATA:
                continue  # removed since it was listed
            raise
        try:
            if os.getxattr(new_fd, name) == value:
                continue  # a label given at creation; setting it again may need a right
        except OSError:
            pass
        os.setxattr(new_fd, name, value)
    os.fchmod(new_fd, mode)


class Refusal(Exception):
    """A file, or the host's set-up, cannot be changed safely (a runtime's files the role
    does not edit, new content that failed its check); nothing was changed."""


def write_atomically(path, data, mode):
    """Writes data beside path, root's alone until it is whole, then renames it over path. An
    existing file's owner and extended attributes (ACL, SELinux label) are kept; the mode is
    the one given."""
    directory = os.path.dirname(path)
    try:
        old_fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        old_fd = None
    fd, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(path), dir=directory)
    try:
        if old_fd is not None:
            keep_attributes(old_fd, fd, os.fstat(old_fd), mode)
        else:
            os.fchmod(fd, mode)
        with os.fdopen(fd, "wb") as f:
            fd = None
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.rename(temporary, path)
    except BaseException:
        if fd is not None:
            os.close(fd)
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise
    finally:
        if old_fd is not None:
            os.close(old_fd)
    _sync_directory(directory)


def _sync_directory(directory):
    fd = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def make_directories(path):
    """The missing parents of path, 0755 root's as the runtimes' own directories are."""
    missing = []
    current = os.path.dirname(path)
    while current and not os.path.isdir(current):
        missing.append(current)
        current = os.path.dirname(current)
    for directory in reversed(missing):
        os.mkdir(directory, 0o755)
        os.chmod(directory, 0o755)
    return missing


def apply(changes):
    """Applies the changed ones in order; gives the backups made. Refusal stops at the file
    whose check failed, before anything of it changed. A file that is a symbolic link is
    changed where the link points, and the link is kept."""
    backups = []
    for change in changes:
        change.path = safe_path(change.path)
        if not change.changed:
            continue
        if change.new is not None and change.verify:
            made_directories(change.path)
            # Checked before the backup, so that a refused file leaves no copy behind.
            reason = _verify_beside(change)
            if reason:
                raise Refusal(reason)
        if change.old == change.new:
            os.chmod(change.path, change.mode)  # only the mode was wrong
            continue
        if change.backup and change.old is not None:
            limit = change.mode if change.new is not None else 0o7777
            backups.append(make_backup(change.path, limit))
        if change.new is None:
            os.unlink(change.path)
            if change.remove_empty_dir:
                try:
                    os.rmdir(os.path.dirname(change.path))
                except OSError:
                    pass  # someone else's files are in it
            continue
        made_directories(change.path)
        write_atomically(change.path, change.new, change.mode)
    return backups


def made_directories(path):
    """The missing parents of path made, then the way walked again: a directory another user
    made first in a shared one is refused."""
    make_directories(path)
    if safe_path(path) != path:
        raise PathRefused("unsafe path: %s changed while it was made" % path)


def _verify_beside(change):
    """Writes the new content beside the file (0600: it may hold credentials), has the
    change's check look at it and removes it again."""
    fd, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(change.path),
                                     dir=os.path.dirname(change.path))
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(change.new)
        return change.verify(temporary)
    finally:
        os.unlink(temporary)


def mode_of(path, default):
    try:
        return os.stat(path).st_mode & 0o7777
    except OSError:
        return default


def carry_out(module, changes, secrets=()):
    """What the runtime modules share: in check mode only the prediction, else the changes
    applied. Gives a result dict (changed, files, backups, diff) or fails the module."""
    changed = [c for c in changes if c.changed]
    result = {
        "changed": bool(changed),
        "files": [c.path for c in changed],
        "backups": [],
    }
    if module._diff:
        result["diff"] = [diff_of(c, secrets) for c in changed]
    if module.check_mode or not changed:
        return result
    try:
        result["backups"] = apply(changes)
    except (Refusal, PathRefused) as error:
        module.fail_json(msg=shown_problem(error, secrets), **result)
    except (IOError, OSError) as error:
        module.fail_json(msg=shown_problem("cannot write %s: %s" % (
            getattr(error, "filename", None) or "a file", error.strerror or error), secrets),
            **result)
    return result
