# -*- coding: utf-8 -*-
"""The arguments the role's runtime modules share: the state, the mirror map, and the account
with the mirror hosts that get it."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import re

from ansible.module_utils.basic import missing_required_lib

# A host name (labels of letters, digits and inner hyphens, dot-separated, at most 253
# characters) with an optional :port from 1 to 65535. The names become paths
# (<hosts directory>/<upstream>/hosts.toml) and keys of TOML and YAML files: a slash, a dot
# segment, a quote, a control character or a newline would leave the directory or the string.
# vars/main.yml's zorvo_helper_host_name_pattern is the same text, for the role's first check.
HOST_NAME_PATTERN = (
    r"^(?=[^:]{1,253}(?::|\Z))[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
    r"(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*"
    r"(?::(?:6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}|[1-5][0-9]{4}"
    r"|[1-9][0-9]{0,3}))?\Z"
)
_HOST_NAME = re.compile(HOST_NAME_PATTERN)


def is_host_name(name):
    """Whether name is a host name with an optional :port (HOST_NAME_PATTERN)."""
    return isinstance(name, str) and _HOST_NAME.match(name) is not None


def bad_host_names(names):
    """Those of names that are no host name, as they would be shown (quoted, escaped)."""
    return [repr(n) if not isinstance(n, str) else ascii(n) for n in names if not is_host_name(n)]


def check_host_names(module, parameters=("mirrors", "credential_hosts")):
    """Fails the module, before it reads or changes anything, when an upstream or a mirror
    host of mirrors, or a name of credential_hosts, is no host name; the message names the
    parameter."""
    p = module.params
    for name in parameters:
        value = p.get(name)
        if not value:
            continue
        if isinstance(value, dict):
            bad = bad_host_names(list(value)) + bad_host_names(list(value.values()))
        else:
            bad = bad_host_names(value)
        if bad:
            module.fail_json(msg="%s names what is no host name (with an optional :port): %s"
                             % (name, ", ".join(bad)), changed=False, files=[], backups=[])


def runtime_argument_spec(account, **more):
    """The argument_spec of a runtime module; account adds username, password (never logged)
    and credential_hosts."""
    options = dict(
        state=dict(type="str", choices=["present", "absent"], default="present"),
        mirrors=dict(type="dict", required=True),
    )
    if account:
        options.update(
            username=dict(type="str", default=""),
            password=dict(type="str", default="", no_log=True),
            credential_hosts=dict(type="list", elements="str", default=[]),
        )
    options.update(more)
    return options


def credentials_of(module):
    """{mirror host: (username, password)} for the hosts that get the account; empty without
    one. A host that is no mirror fails the module."""
    p = module.params
    if not (p["username"] and p["password"]):
        return {}
    unknown = set(p["credential_hosts"]) - set(p["mirrors"].values())
    if unknown:
        module.fail_json(msg="credential_hosts names hosts that are no mirror: %s"
                         % ", ".join(sorted(unknown)))
    return dict((h, (p["username"], p["password"])) for h in p["credential_hosts"])


def restart_words(restart, unit):
    """What the role's handler does with the unit, for the notices: zorvo_helper_restart false
    keeps every handler from running."""
    if restart:
        return "it is restarted"
    return ("it is not restarted, as zorvo_helper_restart is false; restart %s to use it"
            % unit)


def require_library(module, present, library, reason, import_error):
    """Fails the module, before it reads or changes anything, when a library it needs is not
    importable on the host's Python: Ansible's own message, naming the package that brings it."""
    if not present:
        module.fail_json(msg=missing_required_lib(library, reason=reason), exception=import_error,
                         changed=False, files=[], backups=[])
