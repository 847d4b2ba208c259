# -*- coding: utf-8 -*-
"""containerd's registry mirrors: which config.toml and hosts directory the host's containerd
uses, and the changes that put the service's mirror first for each upstream registry (or take
it out again).

containerd finds a registry's mirrors in <hosts directory>/<registry>/hosts.toml. Before 2.2
it reads that directory only when the CRI plugin's registry table sets config_path, and only
after a restart; beside config_path a legacy `mirrors` table stops the CRI plugin from loading,
so that no pod can start. Credentials for a mirror are looked up, by the mirror's bare host
name, in the same registry table's `configs` (deprecated in containerd 2.x, still read).
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import copy
import os
import re

from ansible.module_utils.zorvo_helper_files import FileChange, Refusal, mode_of, read_bytes
from ansible.module_utils import zorvo_helper_toml as toml
from ansible.module_utils.zorvo_helper_processes import find_program, processes, rancher_node

DEFAULT_CONFIG = "/etc/containerd/config.toml"
DEFAULT_HOSTS_DIR = "/etc/containerd/certs.d"
# The CRI plugin's registry table for each schema version of config.toml.
REGISTRY_TABLE = {
    2: ["plugins", "io.containerd.grpc.v1.cri", "registry"],
    3: ["plugins", "io.containerd.cri.v1.images", "registry"],
}
UPSTREAM_SERVER = {"docker.io": "https://registry-1.docker.io"}

# Lines the role adds to other people's files carry these, so that absent finds exactly them.
CONFIG_PATH_MARKER = ("# Set by zorvo-helper's Ansible role: the Quelm mirrors are in "
                      "<registry>/hosts.toml there. Taken out with zorvo_helper_state=absent.")
OWN_FILE_LINE = "# Written by zorvo-helper's Ansible role"
INSERTED_MARKER = ("# The Quelm mirror, put first by zorvo-helper's Ansible role; taken out "
                   "with zorvo_helper_state=absent.")


def _version(executable, run):
    rc, out, err = run([executable, "--version"])
    if rc != 0:
        raise Refusal("%s --version failed: %s" % (executable, (err or out).strip()[:200]))
    fields = out.split()
    m = re.match(r"v?(\d+)\.(\d+)", fields[2]) if len(fields) >= 3 else None
    if not m:
        raise Refusal("cannot tell containerd's version from %r" % out.strip()[:200])
    return int(m.group(1)), int(m.group(2))


def _config_argument(args):
    """The value of --config / -c in a containerd command line, or None."""
    for i, arg in enumerate(args[1:], 1):
        for flag in ("--config", "-config", "-c"):
            if arg == flag and i + 1 < len(args):
                return args[i + 1]
            if arg.startswith(flag + "="):
                return arg[len(flag) + 1:]
    return None


def running_containerd():
    """(executable or None when it is no program root may run, config file given on its
    command line or None, the process) of root's running containerd daemon, or None when none
    runs."""
    for process in processes("containerd"):
        return process.executable, _config_argument(process.args), process
    return None


class Setup(object):
    """What the host's containerd reads: its config.toml (text and tree), the registry table of
    its schema, the hosts directory, and whether config_path must be set."""

    def __init__(self, path, text, tree, schema, version, hosts_dir, set_config_path,
                 executable, process=None):
        self.path = path
        self.text = text
        self.tree = tree
        self.schema = schema
        self.version = version
        self.hosts_dir = hosts_dir
        self.set_config_path = set_config_path
        self.executable = executable
        self.process = process  # the running containerd, or None

    @property
    def table(self):
        return REGISTRY_TABLE[self.schema]


def read_setup(run, config=None):
    """The host's containerd set-up; Refusal says why it cannot be configured."""
    node = rancher_node(run)
    if node:
        raise Refusal(
            "this is a %s node: it writes containerd's files itself on every start; "
            "use the runtime k3s instead of containerd" % node)
    running = running_containerd()
    executable = (running and running[0]) or find_program("containerd")
    if not executable:
        raise Refusal("containerd is not installed (no containerd on PATH)")
    version = _version(executable, run)
    path = config or (running and running[1]) or DEFAULT_CONFIG
    data = read_bytes(path)
    text = "" if data is None else data.decode("utf-8")
    tree = toml.parse(text, path) if text else {}
    if not tree:
        # No file, or one of comments only: the schema of this containerd's own defaults.
        schema = 3 if version >= (2, 0) else 2
    else:
        schema = tree.get("version", 1)
    if schema not in REGISTRY_TABLE:
        raise Refusal(
            "%s is of schema version %s, which the role does not edit; containerd 1.x "
            "converts it with `containerd config migrate`" % (path, schema))
    registry = toml.lookup(tree, REGISTRY_TABLE[schema]) or {}
    mirrors = registry.get("mirrors")
    name = toml.key_path(REGISTRY_TABLE[schema])
    if mirrors:
        raise Refusal(
            "%s has a legacy %s.mirrors table (%s); containerd does not load its CRI plugin "
            "with it beside config_path. Move those mirrors into hosts.toml files and remove "
            "the table" % (path, name, ", ".join(sorted(mirrors))))
    config_path = registry.get("config_path")
    if isinstance(config_path, str) and config_path:
        hosts_dir = config_path.split(":")[0]
        set_config_path = False
    elif config_path is None and version >= (2, 2):
        hosts_dir, set_config_path = DEFAULT_HOSTS_DIR, False
    else:
        hosts_dir, set_config_path = DEFAULT_HOSTS_DIR, True
        tls = [h for h, c in (registry.get("configs") or {}).items()
               if isinstance(c, dict) and "tls" in c]
        if tls:
            raise Refusal(
                "%s sets %s.configs.<host>.tls for %s, which containerd refuses beside "
                "config_path; move it into that host's hosts.toml" % (path, name, ", ".join(tls)))
    return Setup(path, text, tree, schema, version, hosts_dir, set_config_path, executable,
                 running[2] if running else None)


# ---- config.toml, edited as text -----------------------------------------------------------


def _ensure_final_newline(lines, nl):
    if lines and not lines[-1].endswith("\n"):
        lines[-1] += nl


def _set_keys(lines, parts, values, nl, marker=None):
    """Sets each key of values in the table named parts: the key's line rewritten, added under
    the table's header, or the table appended at the end. marker, a comment, goes above what
    the role adds (the appended table's header, else each key line), so that absent finds it."""
    header, all_headers = toml.find_table(lines, parts)
    appended = header is None
    if appended:
        _ensure_final_newline(lines, nl)
        lines += ([nl] if lines else []) + ([marker + nl] if marker else [])
        lines.append("[%s]%s" % (toml.key_path(parts), nl))
        header, all_headers = toml.find_table(lines, parts)
    start = header.index + 1
    indent = toml.indent_of_section(lines, start, toml.section_end(lines, header, all_headers))
    at = start
    for key, value in values:
        end = toml.section_end(lines, header, toml.headers(lines))
        line = "%s%s = %s%s" % (indent, key, toml.quote(value), nl)
        existing = toml.key_line(lines, start, end, key)
        marked = marker and not appended
        if existing is not None:
            lines[existing] = line
            if marked and lines[existing - 1].strip() != marker:
                lines.insert(existing, indent + marker + nl)
                existing += 1
            at = existing + 1
            continue
        added = ([indent + marker + nl] if marked else []) + [line]
        lines[at:at] = added
        at += len(added)


def _remove_section(lines, header, all_headers):
    """Takes out a table the role added, and the blank line it put before it at the end."""
    end = toml.section_end(lines, header, all_headers)
    at_end = end == len(lines)
    del lines[header.index:end]
    if at_end and header.index > 0 and not lines[header.index - 1].strip():
        del lines[header.index - 1]


def _remove_config_path(lines, parts):
    """Takes out the config_path the role added: its line and marker, or the whole table it
    appended. True when it did."""
    key = re.compile(r"^[ \t]*config_path[ \t]*=")
    for i in range(len(lines) - 1):
        if lines[i].strip() != CONFIG_PATH_MARKER:
            continue
        if key.match(lines[i + 1]):
            del lines[i:i + 2]
            return True
        header, all_headers = toml.find_table(lines, parts)
        if header is None or header.index != i + 1:
            continue
        end = toml.section_end(lines, header, all_headers)
        body = [line for line in lines[i + 2:end] if line.strip()]
        if len(body) == 1 and key.match(body[0]):
            del lines[i]
            header, all_headers = toml.find_table(lines, parts)
            _remove_section(lines, header, all_headers)
            return True
    return False


def _remove_auth(lines, parts):
    header, all_headers = toml.find_table(lines, parts)
    if header is None:
        return
    end = toml.section_end(lines, header, all_headers)
    for key in ("password", "username"):
        index = toml.key_line(lines, header.index + 1, end, key)
        if index is not None:
            del lines[index]
            end -= 1
    if not "".join(lines[header.index + 1:end]).strip():
        _remove_section(lines, header, toml.headers(lines))


def _set_in(tree, parts, value):
    for part in parts[:-1]:
        tree = tree.setdefault(part, {})
    tree[parts[-1]] = value


def _delete_in(tree, parts):
    for part in parts[:-1]:
        tree = tree.get(part)
        if not isinstance(tree, dict):
            return
    tree.pop(parts[-1], None)


def config_text(setup, state, credentials, keep_config_path):
    """The new config.toml text and the tree it must parse to. credentials: {mirror host:
    (username, password)}; keep_config_path: absent leaves the role's config_path (other
    hosts.toml files in the directory rely on it)."""
    text = setup.text
    nl = toml.newline_of(text) if text else "\n"
    lines = text.splitlines(True)
    expected = copy.deepcopy(setup.tree)
    table = setup.table
    if state == "present":
        if "version" not in setup.tree and (setup.set_config_path or credentials):
            lines.insert(0, "version = %d%s" % (setup.schema, nl))
            expected["version"] = setup.schema
        if setup.set_config_path:
            _set_keys(lines, table, [("config_path", setup.hosts_dir)], nl, CONFIG_PATH_MARKER)
            _set_in(expected, table + ["config_path"], setup.hosts_dir)
        for host in sorted(credentials):
            username, password = credentials[host]
            auth = table + ["configs", host, "auth"]
            _set_keys(lines, auth, [("username", username), ("password", password)], nl)
            _set_in(expected, auth + ["username"], username)
            _set_in(expected, auth + ["password"], password)
    else:
        for host in sorted(credentials):
            auth = table + ["configs", host, "auth"]
            _remove_auth(lines, auth)
            _delete_in(expected, auth + ["username"])
            _delete_in(expected, auth + ["password"])
        if not keep_config_path and _remove_config_path(lines, table):
            _delete_in(expected, table + ["config_path"])
    return "".join(lines), expected


def check_config_text(path, new_text, expected):
    """None when the new text parses to the expected tree, else the reason."""
    try:
        tree = toml.parse(new_text, path + " (as the role would write it)")
    except toml.TomlError as error:
        return str(error)
    if toml.without_empty_tables(tree) != toml.without_empty_tables(expected):
        return ("the role's edit of %s would change more than the registry settings; "
                "nothing was changed, edit the file by hand" % path)
    return None


# ---- hosts.toml ----------------------------------------------------------------------------


def _bare(host):
    return re.sub(r"^[a-z]+://", "", host).rstrip("/")


def own_hosts_text(upstream, mirror_host):
    server = UPSTREAM_SERVER.get(upstream, "https://" + upstream)
    return (
        "%s: the Quelm mirror of %s, tried first. Replaced on every run; removed with "
        "zorvo_helper_state=absent.\n"
        "server = %s\n"
        "\n"
        "[host.%s]\n"
        "  capabilities = [\"pull\", \"resolve\"]\n"
        % (OWN_FILE_LINE, upstream, toml.quote(server), toml.quote("https://" + mirror_host))
    )


def _inserted_block(mirror_host, nl):
    return [
        INSERTED_MARKER + nl,
        "[host.%s]%s" % (toml.quote("https://" + mirror_host), nl),
        "  capabilities = [\"pull\", \"resolve\"]" + nl,
        nl,
    ]


def _without_block(lines, block):
    for i in range(len(lines) - len(block) + 1):
        if lines[i:i + len(block)] == block:
            return lines[:i] + lines[i + len(block):], True
    # At the end of a file it has the blank line in front instead of behind.
    n = len(block) - 1
    if len(lines) > n and lines[len(lines) - n:] == block[:n] and not lines[-n - 1].strip():
        return lines[:len(lines) - n - 1], True
    return lines, False


def mirror_state(tree, mirror_host):
    """absent, present or first: where the mirror is among a hosts.toml's host tables."""
    hosts = [_bare(h) for h in (tree.get("host") or {})]
    if mirror_host not in hosts:
        return "absent"
    return "first" if hosts[0] == mirror_host else "present"


def is_own(text):
    return text.startswith(OWN_FILE_LINE)


def hosts_change(hosts_dir, upstream, mirror_host, state):
    """The FileChange of one upstream's hosts.toml; Refusal when a file of someone else's
    cannot take the mirror safely."""
    path = os.path.join(hosts_dir, upstream, "hosts.toml")
    data = read_bytes(path)
    if data is None or is_own(data.decode("utf-8", "replace")):
        new = None
        if state == "present":
            new_text = own_hosts_text(upstream, mirror_host)
            tree = toml.parse(new_text, path + " (as the role would write it)")
            if list(tree.get("host") or {}) != ["https://" + mirror_host]:
                raise Refusal("%s would not read back as written; nothing was changed" % path)
            new = new_text.encode("utf-8")
        return FileChange(path, data, new, mode=0o644, remove_empty_dir=True)
    text = data.decode("utf-8")
    old_tree = toml.parse(text, path)
    nl = toml.newline_of(text)
    block = _inserted_block(mirror_host, nl)
    lines, had_block = _without_block(text.splitlines(True), block)
    base_tree = toml.parse("".join(lines), path) if had_block else old_tree
    hosts = base_tree.get("host") or {}
    if not isinstance(hosts, dict):
        raise Refusal("%s: its host entries are not tables" % path)
    if state == "present":
        bare = [_bare(h) for h in hosts]
        if mirror_host in bare:
            if bare[0] == mirror_host and not had_block:
                return FileChange(path, data, data)
            raise Refusal(
                "%s has its own table for the mirror %s after other hosts; put it first or "
                "remove it, then run the role again" % (path, mirror_host))
        headers = [h for h in toml.headers(lines) if h.parts and h.parts[0] == "host"]
        if hosts and not headers:
            raise Refusal("%s: cannot find the table of its first host to put the mirror "
                          "before it; edit the file by hand" % path)
        if headers:
            at = headers[0].index
            while at > 0 and lines[at - 1].lstrip().startswith("#"):
                at -= 1  # the comments that belong to that table stay with it
            lines[at:at] = block
        else:
            _ensure_final_newline(lines, nl)
            lines += [nl] + block[:-1]
        new_text = "".join(lines)
        expected = copy.deepcopy(base_tree)
        expected["host"] = dict([("https://" + mirror_host, {"capabilities": ["pull", "resolve"]})]
                                + list(hosts.items()))
    else:
        new_text = "".join(lines)
        expected = base_tree
    if new_text != text:
        tree = toml.parse(new_text, path + " (as the role would write it)")
        if tree != expected or list(tree.get("host") or {}) != list(expected.get("host") or {}):
            raise Refusal("the mirror's table cannot be put into %s safely; edit it by hand"
                          % path)
    return FileChange(path, data, new_text.encode("utf-8"), mode=mode_of(path, 0o644))


def foreign_hosts_files(hosts_dir, leaving):
    """hosts.toml files in the directory that stay after the role's own ones (leaving) go."""
    found = []
    try:
        names = sorted(os.listdir(hosts_dir))
    except OSError:
        return found
    for name in names:
        path = os.path.join(hosts_dir, name, "hosts.toml")
        if os.path.exists(path) and path not in leaving:
            found.append(path)
    return found


def dump_check(setup, run):
    """The check of a new config.toml by containerd itself, before it replaces the file."""
    def verify(candidate):
        rc, out, err = run([setup.executable, "--config", candidate, "config", "dump"])
        if rc != 0:
            return "containerd refuses the new %s: %s" % (setup.path, (err or out).strip()[-500:])
        return None
    return verify


def plan(run, mirrors, credentials, state, config=None):
    """(Setup, [FileChange], whether absent keeps config_path): config.toml first, then one
    hosts.toml per upstream. mirrors: {upstream: mirror host}; credentials: {mirror host:
    (username, password)}, used by present only: absent takes every mirror host's out."""
    setup = read_setup(run, config)
    hosts = [hosts_change(setup.hosts_dir, upstream, mirror_host, state)
             for upstream, mirror_host in mirrors.items()]
    leaving = set(c.path for c in hosts if c.new is None)
    keep = state == "absent" and bool(foreign_hosts_files(setup.hosts_dir, leaving))
    if state == "absent":
        credentials = dict((host, None) for host in mirrors.values())
    new_text, expected = config_text(setup, state, credentials, keep)
    has_credentials = state == "present" and bool(credentials)
    old = read_bytes(setup.path)
    changes = []
    if new_text != setup.text or (old is not None and has_credentials):
        reason = check_config_text(setup.path, new_text, expected)
        if reason:
            raise Refusal(reason)
        # Credentials make it root's alone; otherwise it keeps its mode.
        mode = 0o600 if has_credentials else mode_of(setup.path, 0o644)
        changes.append(FileChange(setup.path, old, new_text.encode("utf-8"), mode=mode,
                                  backup=True, verify=dump_check(setup, run)))
    return setup, changes + hosts, keep
