# -*- coding: utf-8 -*-
"""What the role's modules know of a Docker host, decided as zorvo-helper decides it, so that a
check run predicts what the program will do and the facts describe what it would find:

  - where the running daemon's configuration file is, and whether the system's or the user's
    systemd runs the daemon (the `ps aux` query; the daemon's own arguments, owners and
    environment in /proc, read through one handle; the --config-file option, which the line
    and /proc must agree on; a rootless daemon's own configuration directory; a relative path
    taken from the daemon's working directory);
  - whether that file can be read (the path walked as the program walks it, strict JSON, an
    object or null at the top);
  - where the mirror stands in its registry-mirrors list;
  - the program's written form of a JSON file, for diffs and for predicting config.json;
  - Synology (its files, or root's own synoservice process), snap-installed Docker, and the
    client's config.json.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import base64
import json
import math
import os
import stat
from collections import namedtuple
from decimal import Decimal

from ansible.module_utils.zorvo_helper_processes import run_program
from ansible.module_utils.zorvo_helper_trust import (
    PathRefused, existing_path, fields_of, is_program_named, open_trusted_process, trusted_owner)

DEFAULT_DAEMON_FILE = "/etc/docker/daemon.json"
# The Docker client's credentials key for Docker Hub, its default index server address.
DOCKER_HUB_AUTH_KEY = "https://index.docker.io/v1/"
# The mirror hosts of the service for each upstream registry: docker.io's first, then the seven
# config:account asks about, in its order. The role passes its own map (vars/main.yml); this
# copy serves the modules run ad hoc, and a test holds both to the program's settings.
MIRROR_HOSTS = [
    ("docker.io", "docker.quelm.example"),
    ("ghcr.io", "ghcr.quelm.example"),
    ("gcr.io", "gcr.quelm.example"),
    ("nvcr.io", "nvcr.quelm.example"),
    ("quay.io", "quay.quelm.example"),
    ("docker.elastic.co", "elastic.quelm.example"),
    ("mcr.microsoft.com", "mcr.quelm.example"),
    ("registry.k8s.io", "k8s.quelm.example"),
]
MAX_DEPTH = 1000  # the program's reader refuses deeper nesting
REDACTED = "<redacted>"

SYNOLOGY_MARKERS = ("/etc/synoinfo.conf", "/etc/VERSION", "/usr/syno/bin/synoups")
PS_QUERY = ["bash", "-c", "ps aux | grep dockerd | grep -v grep"]
COLUMNS_BEFORE_COMMAND = 10  # of `ps aux`: user, pid, %cpu, %mem, vsz, rss, tty, stat, start, time
PS_EF_COLUMNS_BEFORE_COMMAND = 7  # uid, pid, ppid, C, start time, terminal, CPU time
MAX_OUTPUT_BYTES = 1 << 20  # of a program's standard output, the rest drained and left out

# Where the daemon's configuration file is, and which systemd instance runs the daemon: "system",
# or "user" for a rootless daemon of the module's own user, which that user's systemd runs.
DaemonFile = namedtuple("DaemonFile", ["path", "scope"])


def _kept_output(data):
    """A program's standard output as the program keeps it: at most MAX_OUTPUT_BYTES, cut at a
    whole character and followed by a note of how much was left out; bytes that are not UTF-8
    are kept as they are (surrogate escapes)."""
    if len(data) <= MAX_OUTPUT_BYTES:
        return data.decode("utf-8", "surrogateescape")
    # A character the limit cuts is left out whole; none is longer than four bytes.
    text = data[:MAX_OUTPUT_BYTES + 3].decode("utf-8", "surrogateescape")
    while len(text.encode("utf-8", "surrogateescape")) > MAX_OUTPUT_BYTES:
        text = text[:-1]
    rest = len(data) - len(text.encode("utf-8", "surrogateescape"))
    return text + " ... (%d %s not shown)" % (rest, "more byte" if rest == 1 else "more bytes")


def _output_of(argv, run, any_status=False):
    """Standard output of a program as the program keeps it, or None when it cannot run, does
    not end within its time limit or (unless any_status) ends with another status."""
    rc, out, _ = run(argv)
    if rc is None or rc == 127 or (rc != 0 and not any_status):
        return None
    return _kept_output(out.encode("utf-8", "surrogateescape"))


# ---- the daemon file's location --------------------------------------------------------------


def _option_entry(token, position):
    if token.startswith("--"):
        option = token[2:]
        key, equals, value = option.partition("=")
        return (key, value) if equals else (option, "")
    if token.startswith("-"):
        return token[1:], ""
    return "arg%d" % position, token


def named_config_file(command_line):
    """The file a daemon command line names: its last --config-file option, "=PATH" or the
    token after a bare option; None when it names none."""
    tokens = fields_of(command_line)
    options = {}
    for i, token in enumerate(tokens[1:], 1):
        key, value = _option_entry(token, i)
        options[key] = value
    if "config-file" not in options:
        return None
    for i in range(len(tokens) - 1, 0, -1):
        if _option_entry(tokens[i], i)[0] != "config-file":
            continue
        if tokens[i] == "--config-file" and i + 1 < len(tokens):
            return tokens[i + 1]
        break
    return options["config-file"]


def config_file_of(command_line, default=DEFAULT_DAEMON_FILE):
    """The file a daemon command line names, or the default."""
    named = named_config_file(command_line)
    return default if named is None else named


def _is_daemon_program(command_line):
    return is_program_named(command_line, "dockerd")


def _rootless_default_path(process):
    """The file a daemon that RootlessKit started reads by default, from its own environment:
    $XDG_CONFIG_HOME/docker/daemon.json, else $HOME/.config/docker/daemon.json."""
    if process.environment_variable("ROOTLESSKIT_STATE_DIR") is None:
        return None
    directory = process.environment_variable("XDG_CONFIG_HOME")
    if not directory:
        home = process.environment_variable("HOME")
        if not home:
            return None  # such a daemon does not start
        directory = home + "/.config"
    return directory + "/docker/daemon.json"


def _trusted_daemon(pid):
    """(own command line, working directory, rootless default path) of a trusted daemon, every
    fact read through the one handle that passed the checks of its program and owners."""
    found = open_trusted_process(pid, "dockerd", trusted_owner)
    if found is None:
        return None
    process, command_line, (real, effective) = found
    with process:
        rootless = None
        # Root's daemon reads the system's file whatever its environment says.
        if real == effective and effective != 0:
            rootless = _rootless_default_path(process)
        return command_line, process.working_directory(), rootless


def daemon_lookup(run=run_program):
    """The daemon's configuration file and the systemd instance that runs the daemon
    (DaemonFile), as the program finds them."""
    output = _output_of(PS_QUERY, run, any_status=True) or ""
    for line in output.split("\n"):
        fields = fields_of(line)
        if len(fields) <= COLUMNS_BEFORE_COMMAND:
            continue
        if not _is_daemon_program(fields[COLUMNS_BEFORE_COMMAND]):
            continue
        daemon = _trusted_daemon(fields[1])
        if daemon is None:
            continue
        command_line = " ".join(fields[COLUMNS_BEFORE_COMMAND:])
        own_command_line, working_directory, rootless = daemon
        # The line is not the process's word: its id may have passed to a daemon of root's
        # since the listing, whose trust must not go to the file the line names.
        if named_config_file(command_line) != named_config_file(own_command_line):
            continue
        scope = "user" if rootless is not None else "system"
        path = config_file_of(command_line, rootless or DEFAULT_DAEMON_FILE)
        if path and not path.startswith("/"):
            # The daemon opened the path from its own working directory, not from ours.
            if not working_directory:
                return DaemonFile(DEFAULT_DAEMON_FILE, scope)
            path = working_directory + ("" if working_directory.endswith("/") else "/") + path
        return DaemonFile(path, scope)
    return DaemonFile(DEFAULT_DAEMON_FILE, "system")


def daemon_file():
    """The daemon's configuration file, as the program finds it."""
    return daemon_lookup().path


# ---- reading a settings file ------------------------------------------------------------------


class Unreadable(Exception):
    """The file cannot be taken as the program's settings: the reason, in a line."""


def _reject_constant(name):
    raise ValueError("invalid character %r looking for beginning of value" % name[:1])


def _depth(value, level=0):
    if level > MAX_DEPTH:
        raise ValueError("nesting exceeds the limit of %d levels" % MAX_DEPTH)
    if isinstance(value, dict):
        for member in value.values():
            _depth(member, level + 1)
    elif isinstance(value, list):
        for element in value:
            _depth(element, level + 1)


def parse_settings(data):
    """A settings map from a file's bytes: strict JSON, numbers as the program holds them
    (doubles), ill-formed UTF-8 as U+FFFD, null as an empty map."""
    text = data.decode("utf-8", "replace")
    try:
        value = json.loads(text, parse_int=float, parse_constant=_reject_constant)
        _depth(value)
    except (ValueError, RecursionError) as error:
        raise Unreadable("解析配置文件失败: %s" % error)
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise Unreadable("解析配置文件失败: the top-level value is not an object")
    return value


def read_settings(path):
    """(settings map, the file's bytes or None when it is missing); Unreadable when the
    program could not read it."""
    try:
        resolved = existing_path(path)
    except PathRefused as error:
        raise Unreadable(str(error))
    if resolved is None:
        return {}, None
    try:
        info = os.stat(resolved)
    except FileNotFoundError:
        return {}, None
    except OSError as error:
        raise Unreadable("无法访问配置文件 %s: %s" % (path, error.strerror))
    if stat.S_ISDIR(info.st_mode):
        raise Unreadable("读取配置文件失败: read %s: is a directory" % resolved)
    if not stat.S_ISREG(info.st_mode):
        raise Unreadable("读取配置文件失败: open %s: not a regular file" % resolved)
    try:
        with open(resolved, "rb") as handle:
            data = handle.read()
    except OSError as error:
        raise Unreadable("读取配置文件失败: %s" % error.strerror)
    return parse_settings(data), data


# ---- the program's written form ---------------------------------------------------------------


def _number(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    number = float(value)
    if not math.isfinite(number):
        return "null"
    sign, digits, exponent = Decimal(repr(number)).normalize().as_tuple()
    digits = "".join(str(d) for d in digits) or "0"
    out = "-" if sign and number != 0 else ""
    magnitude = abs(number)
    point_at = len(digits) + exponent  # digits before the decimal point
    if magnitude == 0:
        return out + "0"
    if 1e-6 <= magnitude < 1e21:
        if point_at <= 0:
            return out + "0." + "0" * -point_at + digits
        if point_at >= len(digits):
            return out + digits + "0" * (point_at - len(digits))
        return out + digits[:point_at] + "." + digits[point_at:]
    scientific = point_at - 1
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return "%s%se%s%d" % (out, mantissa, "-" if scientific < 0 else "+", abs(scientific))


_ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\b": "\\b",
            "\f": "\\f", "<": "\\u003c", ">": "\\u003e", "&": "\\u0026",
            u"\u2028": "\\u2028", u"\u2029": "\\u2029"}


def _string(text):
    out = ['"']
    for character in text:
        if character in _ESCAPES:
            out.append(_ESCAPES[character])
        elif ord(character) < 0x20:
            out.append("\\u%04x" % ord(character))
        else:
            out.append(character)
    out.append('"')
    return "".join(out)


def settings_text(value, level=0):
    """The text the program writes for a settings map: sorted keys (by their UTF-8 bytes),
    two-space indentation, no final line end."""
    indent = "  " * (level + 1)
    if isinstance(value, dict):
        if not value:
            return "{}"
        keys = sorted(value, key=lambda k: k.encode("utf-8"))
        members = [indent + _string(k) + ": " + settings_text(value[k], level + 1) for k in keys]
        return "{\n" + ",\n".join(members) + "\n" + "  " * level + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        elements = [indent + settings_text(v, level + 1) for v in value]
        return "[\n" + ",\n".join(elements) + "\n" + "  " * level + "]"
    if isinstance(value, str):
        return _string(value)
    if value is None:
        return "null"
    return _number(value)


# ---- text shown ---------------------------------------------------------------------------------

# Unicode 15.0's format characters (general category Cf), as the program escapes them: each
# shows nothing itself and may change how the characters around it read (bidirectional
# overrides and isolates, zero-width characters, the byte order mark, tags).
FORMAT_CHARACTERS = (
    (0x00AD, 0x00AD), (0x0600, 0x0605), (0x061C, 0x061C), (0x06DD, 0x06DD),
    (0x070F, 0x070F), (0x0890, 0x0891), (0x08E2, 0x08E2), (0x180E, 0x180E),
    (0x200B, 0x200F), (0x202A, 0x202E), (0x2060, 0x2064), (0x2066, 0x206F),
    (0xFEFF, 0xFEFF), (0xFFF9, 0xFFFB), (0x110BD, 0x110BD), (0x110CD, 0x110CD),
    (0x13430, 0x1343F), (0x1BCA0, 0x1BCA3), (0x1D173, 0x1D17A), (0xE0001, 0xE0001),
    (0xE0020, 0xE007F),
)


# Unicode 15.0's default ignorable code points (Default_Ignorable_Code_Point), as the program
# escapes them too: the Hangul fillers, variation selectors, the combining grapheme joiner and
# the code points kept for more of them, which a terminal shows as nothing.
DEFAULT_IGNORABLE = (
    (0x00AD, 0x00AD), (0x034F, 0x034F), (0x061C, 0x061C), (0x115F, 0x1160),
    (0x17B4, 0x17B5), (0x180B, 0x180F), (0x200B, 0x200F), (0x202A, 0x202E),
    (0x2060, 0x206F), (0x3164, 0x3164), (0xFE00, 0xFE0F), (0xFEFF, 0xFEFF),
    (0xFFA0, 0xFFA0), (0xFFF0, 0xFFF8), (0x1BCA0, 0x1BCA3), (0x1D173, 0x1D17A),
    (0xE0000, 0xE0FFF),
)


def _escaped(code):
    return (0x80 <= code <= 0x9F or code in (0x2028, 0x2029)
            or any(first <= code <= last for first, last in FORMAT_CHARACTERS)
            or any(first <= code <= last for first, last in DEFAULT_IGNORABLE))


def shown_text(text):
    """Text from a file or a server made safe to show, as the program shows such text: C0
    controls other than line feed and tab, and DEL, as \\xNN; C1 controls, format characters
    and U+2028/U+2029 and the default ignorable code points as \\uNNNN (\\UNNNNNNNN above
    U+FFFF); a byte that is not UTF-8 (a surrogate escape) as \\xNN. Line feeds stay, as in the
    program's blocks of text: a diff is shown by its lines."""
    out = []
    for character in text:
        code = ord(character)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02x" % (code - 0xDC00))
        elif code < 0x80:
            shown = 0x20 <= code < 0x7F or character in "\n\t"
            out.append(character if shown else "\\x%02x" % code)
        elif _escaped(code):
            out.append("\\u%04x" % code if code <= 0xFFFF else "\\U%08x" % code)
        else:
            out.append(character)
    return "".join(out)


def shown_diff(path, before, after):
    """A diff of a file's text before and after, for Ansible's output: a terminal shows it,
    and the file may hold characters it would obey or that reorder what it shows."""
    return {"before_header": path, "after_header": path, "before": shown_text(before),
            "after": shown_text(after)}


# ---- the mirror in registry-mirrors ------------------------------------------------------------


def mirror_state(settings, mirror_url):
    """absent, present (in the list, not first) or first."""
    mirrors = settings.get("registry-mirrors")
    if not isinstance(mirrors, list) or mirror_url not in mirrors:
        return "absent"
    return "first" if mirrors[0] == mirror_url else "present"


def predicted_daemon_settings(settings, state, mirror_url):
    """The daemon file's settings after config:mirror (state present, every question answered
    as the role answers it) or remove:mirror (absent), or None when the program writes
    nothing."""
    mirrors = settings.get("registry-mirrors")
    if state == "present":
        if not isinstance(mirrors, list):
            mirrors = []
        if mirrors[:1] == [mirror_url]:
            return None
        new = dict(settings)
        new["registry-mirrors"] = [mirror_url] + [m for m in mirrors if m != mirror_url]
        return new
    if not isinstance(mirrors, list) or mirror_url not in mirrors:
        return None
    new = dict(settings)
    new["registry-mirrors"] = [m for m in mirrors if m != mirror_url]
    return new


def daemon_mirrors(docker_output):
    """The list `docker info --format '{{json .RegistryConfig.Mirrors}}'` printed, each URL
    without the trailing slash Docker adds, or None when the daemon did not answer."""
    if docker_output is None:
        return None
    try:
        value = json.loads(docker_output)
    except ValueError:
        return None
    if value is None:
        return []
    if not isinstance(value, list):
        return None
    return [m.rstrip("/") if isinstance(m, str) else m for m in value]


def running_daemon_mirrors(run=run_program):
    output = _output_of(["docker", "info", "--format", "{{json .RegistryConfig.Mirrors}}"], run)
    return daemon_mirrors(output.strip() if output is not None else None)


# ---- the host ----------------------------------------------------------------------------------


def process_list_shows_synology(ps_output):
    """Whether a line of `ps -ef` that mentions synoservice is DSM's service: its process,
    asked by its own id, is root's (real and effective uid) and its own arguments in /proc
    name synoservice as their program, judged as the daemon is. Anyone can start a process
    whose line mentions it."""
    for line in ps_output.split("\n"):
        if "synoservice" not in line:
            continue
        fields = fields_of(line)
        if len(fields) <= PS_EF_COLUMNS_BEFORE_COMMAND:
            continue
        found = open_trusted_process(fields[1], "synoservice", lambda uid: uid == 0)
        if found is not None:
            found[0].close()
            return True
    return False


def is_synology(run=run_program):
    for marker in SYNOLOGY_MARKERS:
        if os.path.exists(marker):
            return True
    output = _output_of(["ps", "-ef"], run)
    return output is not None and process_list_shows_synology(output)


def _on_path(name):
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(directory or ".", name)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def is_snap_docker(run=run_program):
    if _on_path("snap") is None:
        return False
    output = _output_of(["bash", "-c", "snap list | grep docker"], run, any_status=True)
    return bool(output and output.strip())


def docker_unit(scope="system", run=run_program):
    """The unit the program restarts: a rootless daemon's is the user's docker, never a
    snap's."""
    if scope == "user":
        return "docker"
    return "snap.docker.dockerd" if is_snap_docker(run) else "docker"


def client_file(run=run_program):
    """The Docker client's config.json of the user the module runs as, as config:account
    finds it; None without HOME."""
    home = os.environ.get("HOME", "")
    if not home:
        return None
    if is_snap_docker(run):
        return home + "/snap/docker/current/.docker/config.json"
    return home + "/.docker/config.json"


def encoded_credentials(account, password):
    return base64.b64encode((account + ":" + password).encode("utf-8")).decode("ascii")


def entry_credentials(entry):
    """The Base64 account:password of a config.json entry, or None."""
    if not isinstance(entry, dict):
        return None
    auth = entry.get("auth")
    if isinstance(auth, str) and auth:
        return auth
    username, password = entry.get("username"), entry.get("password")
    if isinstance(username, str) and isinstance(password, str):
        return encoded_credentials(username, password)
    return None


def redacted_credentials(settings):
    """A copy of a client file's settings with every entry's secrets as <redacted>."""
    copy = json.loads(json.dumps(settings))
    auths = copy.get("auths")
    if isinstance(auths, dict):
        for entry in auths.values():
            if isinstance(entry, dict):
                for key in ("auth", "password", "identitytoken", "registrytoken"):
                    if key in entry:
                        entry[key] = REDACTED
    return copy
