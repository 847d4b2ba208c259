#!/usr/bin/env bash
# Checks the Ansible collection in contrib/ansible: every module's manual loads in ansible-doc,
# and ansible-lint (production profile) finds nothing in the role, its playbook and galaxy.yml.
#
# usage: scripts/lint-ansible.sh
set -euo pipefail
cd "$(dirname "$0")/.."

collection=contrib/ansible
role=$collection/roles/zorvo_helper

echo "== ansible-doc"
for module in "$role"/library/*.py; do
  name=$(basename "$module" .py)
  # A manual that does not parse ends ansible-doc with an error; its text goes nowhere.
  ANSIBLE_LIBRARY=$role/library ANSIBLE_MODULE_UTILS=$role/module_utils \
    ansible-doc -t module "$name" >/dev/null
done

echo "== ansible-lint"
# The linter's schema of meta/main.yml lists the releases its version knew; Debian 12's
# ansible-lint 6.13 predates Debian trixie and Ubuntu noble and stops at them. It lints a copy
# whose meta/main.yml leaves out only the names its schema lacks, and says which; a linter
# that knows them lints the file as it is.
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -a "$collection/." "$copy/"
/usr/bin/python3 - "$copy/roles/zorvo_helper/meta/main.yml" <<'PYTHON'
import json
import re
import sys

import ansiblelint

path = sys.argv[1]
with open(ansiblelint.__path__[0] + "/schemas/meta.json") as f:
    models = json.load(f)["$defs"]
with open(path) as f:
    lines = f.readlines()
unknown, name = [], None
for i, line in enumerate(lines):
    m = re.match(r"^\s*- name: (\S+)$", line)
    if m:
        name = m.group(1)
    m = re.match(r"^(\s*versions: )\[(.*)\]$", line)
    model = models.get("%sPlatformModel" % name)
    if not m or model is None:
        continue
    known = model["properties"]["versions"]["items"].get("enum") or []
    versions = [v.strip() for v in m.group(2).split(",")]
    unknown += ["%s %s" % (name, v) for v in versions if v.strip('"') not in known]
    kept = [v for v in versions if v.strip('"') in known] or ["all"]
    lines[i] = "%s[%s]\n" % (m.group(1), ", ".join(kept))
if unknown:
    print("ansible-lint's schema does not know %s: meta/main.yml is linted without them"
          % ", ".join(unknown))
    with open(path, "w") as f:
        f.writelines(lines)
PYTHON
(cd "$copy" && ansible-lint --offline --profile production --nocolor -q roles/zorvo_helper site.yml galaxy.yml meta/runtime.yml)
