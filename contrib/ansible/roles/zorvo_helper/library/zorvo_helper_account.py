#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Runs zorvo-helper's config:account on a pseudo-terminal of its own and answers its
questions from the module's parameters.

The account and the password are typed at the program's masked prompts once the program has put
the terminal into raw mode, so the terminal never echoes them; they reach the program through
nothing else (no argument, no environment variable, no file), and the module's own result
carries neither: the lines of the two prompts are shown as <redacted>. A question the module has
no answer for ends the run at once and fails the host with that question.

The program writes config.json on every run that gets that far; the result is changed only
when the file's content differs afterwards. In check mode the program is not run: the new
content is worked out from the file's entries and the answers, as the program would write it.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_account
short_description: Sign in to the Quelm mirror and write its credentials into config.json
description:
  - Runs C(zorvo-helper config:account) on a pseudo-terminal and answers its questions.
  - Needs nothing on the host beyond Python's standard library.
  - Changed only when the Docker client's config.json differs afterwards.
  - In check mode the program is not run (the account is not checked); the change is predicted
    from the file. With C(--diff) the file before and after is shown, every credential
    C(<redacted>).
options:
  program:
    description: The zorvo-helper program on the host.
    type: path
    default: /usr/local/bin/zorvo-helper
  account:
    description: The service account.
    type: str
    required: true
  password:
    description: Its password; keep it in Ansible Vault.
    type: str
    required: true
  docker_hub_slot:
    description: Put the account into the Docker Hub slot of config.json too.
    type: bool
    default: false
  registries:
    description: Whether to configure each upstream registry the program asks about, by
      upstream host; one not named is configured.
    type: dict
    default: {}
  overwrite:
    description: Replace existing credentials of the service's Docker Hub mirror host.
    type: bool
    default: true
  mirror_hosts:
    description: The service's mirror host for each upstream registry, docker.io's included,
      in the order the program asks about them.
    type: dict
  timeout:
    description: Seconds the whole run may take.
    type: int
    default: 600
attributes:
  check_mode:
    support: full
    description: Predicts exactly what a real run changes, and changes nothing.
  diff_mode:
    support: full
    description: Shows each file's text before and after, credentials redacted.
  platform:
    support: full
    platforms: linux
    description: Linux hosts, which it reads through /proc and systemd.
"""

EXAMPLES = r"""
- name: Write the service's credentials for every registry but gcr.io
  zorvo_helper_account:
    account: "{{ zorvo_helper_account }}"
    password: "{{ zorvo_helper_password }}"
    registries:
      gcr.io: false
"""

RETURN = r"""
path:
  description: The Docker client's config.json the program writes.
  returned: always
  type: str
  sample: /root/.docker/config.json
rc:
  description: The program's exit status.
  returned: when the program ran to its end
  type: int
transcript:
  description: What the program printed, the lines of the account and password prompts as
    C(<redacted>).
  returned: when the program ran
  type: str
keys:
  description: The credentials keys the run writes (predicted in check mode).
  returned: always
  type: list
  elements: str
question:
  description: The question the module had no answer for, shown as the program asked it.
  returned: on that failure
  type: str
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.zorvo_helper_dialogue import (
    Answer, converse, dialogue_argument_spec, fail_unless_ended_well)
from ansible.module_utils.zorvo_helper_docker import (
    DOCKER_HUB_AUTH_KEY, MIRROR_HOSTS, REDACTED, Unreadable, client_file, encoded_credentials,
    read_settings, redacted_credentials, settings_text, shown_diff, shown_text,
)
from ansible.module_utils.zorvo_helper_processes import Runner

FIRST_QUESTION = u"您确认已经在Quelm镜像注册账号? 默认:n [y/n] "
ACCOUNT_PROMPT = u"请输入您的账号: "
PASSWORD_PROMPT = u"请输入您的密码: "
DOCKER_HUB_QUESTION = u"强烈建议输入y，默认:n [y/n] "
OVERWRITE_QUESTION = u"是否覆盖账号配置，默认:y [y/n] "
# What the masked prompts act on instead of storing: Enter, Backspace, Delete, Ctrl-C.
UNTYPABLE = (u"\r", u"\n", u"\b", u"\x7f", u"\x03")


def registry_question(upstream):
    return u"是否加速 " + upstream + u" ？默认:y [y/n] "


def yes(flag):
    return "y" if flag else "n"


class Plan:
    """The answers, and the keys they write, from the module's parameters."""

    def __init__(self, params):
        hosts = params["mirror_hosts"] or dict(MIRROR_HOSTS)
        self.docker_hub_mirror = hosts["docker.io"]
        self.upstreams = [(u, m) for u, m in hosts.items() if u != "docker.io"]
        self.params = params

    def wanted(self, upstream):
        return bool(self.params["registries"].get(upstream, True))

    def keys(self, auths_as_read):
        keys = [DOCKER_HUB_AUTH_KEY] if self.params["docker_hub_slot"] else []
        keys += [mirror for upstream, mirror in self.upstreams if self.wanted(upstream)]
        if self.params["overwrite"] or self.docker_hub_mirror not in auths_as_read:
            keys.append(self.docker_hub_mirror)
        return keys

    def answer_for(self, question, output):
        p = self.params
        if question.endswith(FIRST_QUESTION):
            return Answer("y")
        if question.endswith(ACCOUNT_PROMPT):
            return Answer(p["account"], raw=True)
        if question.endswith(PASSWORD_PROMPT):
            return Answer(p["password"], raw=True)
        if question.endswith(DOCKER_HUB_QUESTION):
            return Answer(yes(p["docker_hub_slot"]))
        if question.endswith(OVERWRITE_QUESTION):
            return Answer(yes(p["overwrite"]))
        for upstream, _ in self.upstreams:
            if question.endswith(registry_question(upstream)):
                return Answer(yes(self.wanted(upstream)))
        return None


def auths_of(settings):
    auths = settings.get("auths")
    return auths if isinstance(auths, dict) else {}


def predicted(settings, keys, account, password):
    new = dict(settings)
    auths = dict(auths_of(settings))
    for key in keys:
        auths[key] = {"auth": encoded_credentials(account, password)}
    new["auths"] = auths
    return new


def redacted_text(data):
    """A client file's content for a diff, its credentials as <redacted>: laid out as the
    program writes it, but with < and > as themselves (shown_diff escapes it for the
    terminal)."""
    if data is None:
        return ""
    try:
        settings = json.loads(data.decode("utf-8", "replace"))
    except ValueError:
        return REDACTED + "\n"
    if not isinstance(settings, dict):
        return REDACTED + "\n"
    return json.dumps(redacted_credentials(settings), indent=2, sort_keys=True,
                      ensure_ascii=False) + "\n"


def redacted_transcript(text, account, password):
    """The program's output with the account's and the password's own lines left out."""
    lines = []
    for line in text.replace(u"\r\n", u"\n").split(u"\n"):
        for prompt in (ACCOUNT_PROMPT, PASSWORD_PROMPT):
            at = line.find(prompt)
            if at >= 0:
                line = line[:at + len(prompt)] + REDACTED
        for secret in (password, account):
            if secret:
                line = line.replace(secret, REDACTED)
        lines.append(line)
    return u"\n".join(lines)


def main():
    module = AnsibleModule(
        argument_spec=dialogue_argument_spec(
            account=dict(type="str", required=True, no_log=True),
            password=dict(type="str", required=True, no_log=True),
            docker_hub_slot=dict(type="bool", default=False),
            registries=dict(type="dict", default={}),
            overwrite=dict(type="bool", default=True),
            mirror_hosts=dict(type="dict"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    plan = Plan(p)
    unknown = sorted(set(p["registries"]) - set(u for u, _ in plan.upstreams))
    if unknown:
        module.fail_json(msg="registries names no registry the program asks about: %s"
                         % ", ".join(unknown))
    if not p["account"] or not p["password"]:
        module.fail_json(msg="the account and the password must not be empty")
    for name in ("account", "password"):
        if any(key in p[name] for key in UNTYPABLE):
            module.fail_json(msg="the %s holds Enter, Backspace, Delete or Ctrl-C, which the "
                             "program's prompt takes as keys, not as characters" % name)
    path = client_file(Runner())
    if path is None:
        module.fail_json(msg="HOME is not set for the user the module runs as")
    result = dict(path=path, changed=False)
    try:
        settings, before = read_settings(path)
    except Unreadable as error:
        module.fail_json(msg="config:account cannot read %s: %s" % (path, shown_text(str(error))),
                         **result)
    keys = plan.keys(auths_of(settings))
    result["keys"] = keys

    if module.check_mode:
        after = settings_text(predicted(settings, keys, p["account"], p["password"]))
        after = after.encode("utf-8")
    else:
        command = [p["program"], "config:account"]
        try:
            outcome = converse(command, plan.answer_for, p["timeout"], terminal=True)
        except OSError as error:
            module.fail_json(msg="cannot run %s: %s" % (p["program"], error), **result)
        transcript = redacted_transcript(outcome.output.decode("utf-8", "replace"),
                                         p["account"], p["password"])
        result.update(rc=outcome.rc, transcript=transcript)
        fail_unless_ended_well(
            module, outcome, "config:account", p["timeout"], result,
            shown=lambda text: redacted_transcript(text, p["account"], p["password"]))
        try:
            after = read_settings(path)[1]
        except Unreadable:
            after = None
    result["changed"] = after != before
    if result["changed"] and module._diff:
        result["diff"] = shown_diff(path, redacted_text(before), redacted_text(after))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
