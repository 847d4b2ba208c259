# -*- coding: utf-8 -*-
"""containerd's registry mirrors: which config.toml and hosts directory the host's containerd
uses, and the changes that put the service's mirror first for each upstream registry (or take
it out again).

containerd finds a registry's mirrors in <hosts directory>/<registry>/hosts.toml. Before 2.2
it reads that directory only when the CRI plugin's registry table sets config_path, and only
after a restart; beside config_path a legacy `mirrors` table stops the CRI plugin from loading,
so that no pod can start. The account goes into the header table of the mirror's host in
hosts.toml, which the CRI plugin and ctr alike send with every request to that host: the
registry table's `configs."<host>".auth`, where earlier versions of the role put it, is
deprecated (containerd 2.1 warns that 2.3 drops it, and with it 2.1's CRI plugin leaves the
transfer service), so a run takes those entries out.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import base64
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
# What the role's config_path line replaced, kept as a comment so that absent puts it back.
REPLACED_PREFIX = "# zorvo-helper's Ansible role replaced this line: "
VERSION_MARKER = ("# Added by zorvo-helper's Ansible role with config_path; taken out with "
                  "zorvo_helper_state=absent.")
# In someone else's hosts.toml the account's header makes the file 0600; absent gives back
# the mode this line names.
MODE_PREFIX = "# zorvo-helper's Ansible role made this file 0600 for the account; it was "
CAPABILITIES = 'capabilities = ["pull", "resolve"]'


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
        # The mirror hosts whose account the plan takes out of config.toml's registry.configs.
        self.dropped_credentials = []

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


def _set_config_path(lines, parts, value, nl):
    """Sets config_path in the table named parts: a line of its own under the table's header
    (the line it replaces kept as a comment), or the table appended at the end, the marker
    above what the role adds so that absent finds it."""
    header, all_headers = toml.find_table(lines, parts)
    if header is None:
        _ensure_final_newline(lines, nl)
        lines += ([nl] if lines else []) + [CONFIG_PATH_MARKER + nl]
        lines.append("[%s]%s" % (toml.key_path(parts), nl))
        lines.append("  config_path = %s%s" % (toml.quote(value), nl))
        return
    start = header.index + 1
    end = toml.section_end(lines, header, all_headers)
    indent = toml.indent_of_section(lines, start, end)
    line = "%sconfig_path = %s%s" % (indent, toml.quote(value), nl)
    existing = toml.key_line(lines, start, end, "config_path")
    if existing is None:
        lines[start:start] = [indent + CONFIG_PATH_MARKER + nl, line]
        return
    if lines[existing] == line:
        return
    kept = indent + REPLACED_PREFIX + lines[existing].rstrip("\r\n") + nl
    lines[existing:existing + 1] = [indent + CONFIG_PATH_MARKER + nl, kept, line]


def _remove_section(lines, header, all_headers):
    """Takes out a table the role added, and the blank line it put before it at the end."""
    end = toml.section_end(lines, header, all_headers)
    at_end = end == len(lines)
    del lines[header.index:end]
    if at_end and header.index > 0 and not lines[header.index - 1].strip():
        del lines[header.index - 1]


def _remove_config_path(lines, parts):
    """Takes out the config_path the role added: its line and marker (the line it replaced put
    back), or the whole table it appended. True when it did."""
    key = re.compile(r"^[ \t]*config_path[ \t]*=")
    for i in range(len(lines) - 1):
        if lines[i].strip() != CONFIG_PATH_MARKER:
            continue
        if key.match(lines[i + 1]):
            del lines[i:i + 2]
            return True
        replaced = lines[i + 1].lstrip(" \t")
        if (replaced.startswith(REPLACED_PREFIX) and i + 2 < len(lines)
                and key.match(lines[i + 2])):
            nl = toml.newline_of(lines[i + 2])
            lines[i:i + 3] = [replaced[len(REPLACED_PREFIX):].rstrip("\r\n") + nl]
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


def _remove_version(lines):
    """Takes out the version line the role put at the top with config_path."""
    if (len(lines) >= 2 and lines[0].strip() == VERSION_MARKER
            and re.match(r"^version[ \t]*=", lines[1])):
        del lines[0:2]
        if lines and not lines[0].strip() and not "".join(lines).strip():
            del lines[:]
        return True
    return False


def _remove_auth(lines, parts):
    """Takes out a registry.configs."<host>".auth table as the role's earlier versions wrote
    it: its username and password, and the table when nothing else is left in it. True when
    the file had it."""
    header, all_headers = toml.find_table(lines, parts)
    if header is None:
        return False
    end = toml.section_end(lines, header, all_headers)
    for key in ("password", "username"):
        index = toml.key_line(lines, header.index + 1, end, key)
        if index is not None:
            del lines[index]
            end -= 1
    if not "".join(lines[header.index + 1:end]).strip():
        _remove_section(lines, header, toml.headers(lines))
    return True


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


def legacy_credential_hosts(setup, mirror_hosts):
    """The mirror hosts that config.toml's registry.configs gives an account, as the role's
    earlier versions wrote it."""
    configs = (toml.lookup(setup.tree, setup.table) or {}).get("configs") or {}
    return sorted(h for h in set(mirror_hosts)
                  if isinstance(configs.get(h), dict) and isinstance(configs[h].get("auth"), dict)
                  and ("username" in configs[h]["auth"] or "password" in configs[h]["auth"]))


def config_text(setup, state, drop_credentials, keep_config_path):
    """The new config.toml text and the tree it must parse to. drop_credentials: the mirror
    hosts whose registry.configs account goes (the role's earlier versions put it there);
    keep_config_path: absent leaves the role's config_path (other hosts.toml files in the
    directory rely on it)."""
    text = setup.text
    nl = toml.newline_of(text) if text else "\n"
    lines = text.splitlines(True)
    expected = copy.deepcopy(setup.tree)
    table = setup.table
    for host in drop_credentials:
        auth = table + ["configs", host, "auth"]
        if _remove_auth(lines, auth):
            _delete_in(expected, auth + ["username"])
            _delete_in(expected, auth + ["password"])
    if state == "present":
        if setup.set_config_path:
            if "version" not in setup.tree:
                lines[0:0] = [VERSION_MARKER + nl, "version = %d%s" % (setup.schema, nl)]
                expected["version"] = setup.schema
            _set_config_path(lines, table, setup.hosts_dir, nl)
            _set_in(expected, table + ["config_path"], setup.hosts_dir)
    elif not keep_config_path and _remove_config_path(lines, table):
        original = toml.lookup(toml.parse("".join(lines), setup.path), table + ["config_path"])
        _delete_in(expected, table + ["config_path"])
        if original is not None:
            _set_in(expected, table + ["config_path"], original)
        if _remove_version(lines):
            expected.pop("version", None)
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


def basic_header(username, password):
    """The Authorization header's value that gives the account to a registry."""
    pair = ("%s:%s" % (username, password)).encode("utf-8")
    return "Basic " + base64.b64encode(pair).decode("ascii")


def _mirror_table(mirror_host, authorization, nl, indent=""):
    """The lines of the mirror's host table, its header table with the account when given."""
    name = toml.quote("https://" + mirror_host)
    lines = ["%s[host.%s]%s" % (indent, name, nl), "%s  %s%s" % (indent, CAPABILITIES, nl)]
    if authorization:
        lines += ["%s  [host.%s.header]%s" % (indent, name, nl),
                  "%s    Authorization = %s%s" % (indent, toml.quote(authorization), nl)]
    return lines


def _mirror_tree(authorization):
    tree = {"capabilities": ["pull", "resolve"]}
    if authorization:
        tree["header"] = {"Authorization": authorization}
    return tree


def own_hosts_text(upstream, mirror_host, authorization=None):
    server = UPSTREAM_SERVER.get(upstream, "https://" + upstream)
    return (
        "%s: the Quelm mirror of %s, tried first. Replaced on every run; removed with "
        "zorvo_helper_state=absent.\n"
        "server = %s\n"
        "\n"
        % (OWN_FILE_LINE, upstream, toml.quote(server))
    ) + "".join(_mirror_table(mirror_host, authorization, "\n"))


def _inserted_block(mirror_host, authorization, old_mode, nl):
    mode_line = ([MODE_PREFIX + "%04o" % old_mode + nl]
                 if authorization and old_mode not in (None, 0o600) else [])
    return [INSERTED_MARKER + nl] + mode_line + _mirror_table(mirror_host, authorization, nl) \
        + [nl]


def _without_block(lines, mirror_host):
    """(the lines without the mirror's table the role put into someone else's file, whether it
    was there, the file's mode before the role's header made it 0600 or None). Only the
    role's lines are taken: the marker, the mode line, the mirror's table and its header."""
    name = toml.quote("https://" + mirror_host)
    shapes = [re.compile("^" + re.escape(MODE_PREFIX) + r"([0-7]{3,4})$"),
              re.compile(r"^\[host\.%s\]$" % re.escape(name)),
              re.compile(r"^%s$" % re.escape(CAPABILITIES)),
              re.compile(r"^\[host\.%s\.header\]$" % re.escape(name)),
              re.compile(r'^Authorization = "Basic [A-Za-z0-9+/=]*"$')]
    for i, line in enumerate(lines):
        if line.strip() != INSERTED_MARKER:
            continue
        j, mode, seen = i + 1, None, []
        for k, shape in enumerate(shapes):
            if j < len(lines):
                m = shape.match(lines[j].strip())
                if m:
                    seen.append(k)
                    if k == 0:
                        mode = int(m.group(1), 8)
                    j += 1
        if 1 not in seen or 2 not in seen or ((3 in seen) != (4 in seen)):
            continue
        if j < len(lines) and not lines[j].strip():
            return lines[:i] + lines[j + 1:], True, mode
        if j == len(lines):
            # At the end of a file it has the blank line in front instead of behind.
            at = i - 1 if i > 0 and not lines[i - 1].strip() else i
            return lines[:at], True, mode
    return lines, False, None


def mirror_state(tree, mirror_host):
    """absent, present or first: where the mirror is among a hosts.toml's host tables."""
    hosts = [_bare(h) for h in (tree.get("host") or {})]
    if mirror_host not in hosts:
        return "absent"
    return "first" if hosts[0] == mirror_host else "present"


def header_credentials(tree):
    """{mirror host: Base64 account:password} of a hosts.toml's Basic Authorization headers."""
    found = {}
    hosts = tree.get("host") or {}
    if not isinstance(hosts, dict):
        return found
    for name, table in hosts.items():
        header = table.get("header") if isinstance(table, dict) else None
        value = header.get("Authorization") if isinstance(header, dict) else None
        if isinstance(value, list):
            value = value[0] if value and isinstance(value[0], str) else None
        if isinstance(value, str) and value.startswith("Basic "):
            found.setdefault(_bare(name), value[len("Basic "):].strip())
    return found


def is_own(text):
    return text.startswith(OWN_FILE_LINE)


def hosts_change(hosts_dir, upstream, mirror_host, state, authorization=None):
    """The FileChange of one upstream's hosts.toml, the mirror's table with the account's
    header when authorization is given (the file then 0600); Refusal when a file of someone
    else's cannot take the mirror safely."""
    path = os.path.join(hosts_dir, upstream, "hosts.toml")
    data = read_bytes(path)
    if state != "present":
        authorization = None
    if data is None or is_own(data.decode("utf-8", "replace")):
        new = None
        if state == "present":
            new_text = own_hosts_text(upstream, mirror_host, authorization)
            tree = toml.parse(new_text, path + " (as the role would write it)")
            if list(tree.get("host") or {}) != ["https://" + mirror_host]:
                raise Refusal("%s would not read back as written; nothing was changed" % path)
            new = new_text.encode("utf-8")
        return FileChange(path, data, new, mode=0o600 if authorization else 0o644,
                          remove_empty_dir=True)
    text = data.decode("utf-8")
    old_tree = toml.parse(text, path)
    nl = toml.newline_of(text)
    lines, had_block, kept_mode = _without_block(text.splitlines(True), mirror_host)
    base_tree = toml.parse("".join(lines), path) if had_block else old_tree
    base_mode = kept_mode if kept_mode is not None else mode_of(path, 0o644)
    hosts = base_tree.get("host") or {}
    if not isinstance(hosts, dict):
        raise Refusal("%s: its host entries are not tables" % path)
    mode = base_mode
    if state == "present":
        bare = [_bare(h) for h in hosts]
        if mirror_host in bare:
            if bare[0] == mirror_host and not had_block:
                return FileChange(path, data, data, mode=mode_of(path, 0o644))
            raise Refusal(
                "%s has its own table for the mirror %s after other hosts; put it first or "
                "remove it, then run the role again" % (path, mirror_host))
        block = _inserted_block(mirror_host, authorization, base_mode, nl)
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
        expected["host"] = dict([("https://" + mirror_host, _mirror_tree(authorization))]
                                + list(hosts.items()))
        if authorization:
            mode = 0o600
    else:
        new_text = "".join(lines)
        expected = base_tree
    if new_text != text:
        tree = toml.parse(new_text, path + " (as the role would write it)")
        if tree != expected or list(tree.get("host") or {}) != list(expected.get("host") or {}):
            raise Refusal("the mirror's table cannot be put into %s safely; edit it by hand"
                          % path)
    return FileChange(path, data, new_text.encode("utf-8"), mode=mode)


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
    (username, password)}, used by present only. absent takes every mirror host's account out,
    and so does present with an account, from config.toml, where earlier versions of the role
    wrote it."""
    setup = read_setup(run, config)
    headers = dict((host, basic_header(*pair)) for host, pair in credentials.items()) \
        if state == "present" else {}
    hosts = [hosts_change(setup.hosts_dir, upstream, mirror_host, state,
                          headers.get(mirror_host))
             for upstream, mirror_host in mirrors.items()]
    leaving = set(c.path for c in hosts if c.new is None)
    keep = state == "absent" and bool(foreign_hosts_files(setup.hosts_dir, leaving))
    drop = legacy_credential_hosts(setup, mirrors.values()) \
        if state == "absent" or credentials else []
    new_text, expected = config_text(setup, state, drop, keep)
    setup.dropped_credentials = drop if new_text != setup.text else []
    old = read_bytes(setup.path)
    changes = []
    if new_text != setup.text:
        reason = check_config_text(setup.path, new_text, expected)
        if reason:
            raise Refusal(reason)
        # Only the role's lines went: a file that held nothing else was not there before.
        new = new_text.encode("utf-8") if new_text or state == "present" else None
        changes.append(FileChange(setup.path, old, new, mode=mode_of(setup.path, 0o644),
                                  backup=True, verify=dump_check(setup, run) if new else None))
    return setup, changes + hosts, keep
