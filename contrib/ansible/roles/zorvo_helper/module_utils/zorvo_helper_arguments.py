# -*- coding: utf-8 -*-
"""The arguments the role's runtime modules share: the state, the mirror map, and the account
with the mirror hosts that get it."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type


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
