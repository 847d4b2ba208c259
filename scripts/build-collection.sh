#!/usr/bin/env bash
# Builds the Ansible collection zorvo.helper (contrib/ansible: the role zorvo_helper, its
# modules as the collection's plugins) into DIRECTORY as zorvo-helper-VERSION.tar.gz, byte for byte the same on every run
# from the same files: ansible-galaxy stamps each entry, and gzip its header, with the time of
# the build, so the archive is written again with the time of the last commit and no name in
# the gzip header; its MANIFEST.json and FILES.json, which hold no times, are kept as they are.
# Fails when galaxy.yml's version is not the program's (CMakeLists.txt).
#
# usage: scripts/build-collection.sh DIRECTORY
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath "$1")

program_version=$(sed -n 's/^project(zorvo-helper VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
collection_version=$(sed -n 's/^version: *//p' contrib/ansible/galaxy.yml)
if [ "$program_version" != "$collection_version" ]; then
  echo "contrib/ansible/galaxy.yml has version $collection_version, the program $program_version" >&2
  exit 1
fi

built=$(mktemp -d)
trap 'rm -rf "$built"' EXIT
# A copy of the files git keeps or would keep, without what it ignores (Python's caches). In
# sources unpacked from release.sh's source archive, which has no .git (and may lie inside
# another checkout, whose git would not know these files), every file is one git kept.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  git ls-files -z -co --exclude-standard -- contrib/ansible
else
  find contrib/ansible -type f ! -path '*/__pycache__/*' ! -name '*.pyc' -print0
fi | xargs -0 cp --parents -t "$built"
# A role inside a collection may hold no modules of its own: the collection's plugins/ has
# them, and its module_utils are imported by the collection's name. The role's library/ and
# module_utils/ move there, their imports of each other renamed and nothing else changed; the
# role's tasks name the modules as before, which Ansible looks up in the role's collection.
/usr/bin/python3 - "$built/contrib/ansible" <<'PYTHON'
import os
import re
import sys

collection = sys.argv[1]
role = os.path.join(collection, "roles", "zorvo_helper")
prefix = "ansible_collections.zorvo.helper.plugins.module_utils"
for kind, target in (("library", "modules"), ("module_utils", "module_utils")):
    into = os.path.join(collection, "plugins", target)
    os.makedirs(into)
    for name in sorted(os.listdir(os.path.join(role, kind))):
        source = os.path.join(role, kind, name)
        with open(source) as f:
            text = f.read()
        text = re.sub(r"\bansible\.module_utils\.zorvo_helper_", prefix + ".zorvo_helper_", text)
        text = re.sub(r"\bfrom ansible\.module_utils import zorvo_helper_",
                      "from %s import zorvo_helper_" % prefix, text)
        with open(os.path.join(into, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(into, name), os.stat(source).st_mode & 0o777)
        os.unlink(source)
    os.rmdir(os.path.join(role, kind))
PYTHON
ansible-galaxy collection build "$built/contrib/ansible" --output-path "$built" >/dev/null
archive="zorvo-helper-$collection_version.tar.gz"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)} \
  /usr/bin/python3 - "$built/$archive" "$out/$archive" <<'PYTHON'
import gzip
import io
import os
import sys
import tarfile

source, target = sys.argv[1:]
when = int(os.environ["SOURCE_DATE_EPOCH"])
with tarfile.open(source, "r:gz") as old:
    members = [(m, old.extractfile(m).read() if m.isfile() else None) for m in old.getmembers()]
first = {"MANIFEST.json": 0, "FILES.json": 1}
members.sort(key=lambda entry: (first.get(entry[0].name, 2), entry[0].name))
with open(target, "wb") as raw:
    with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=when) as zipped:
        with tarfile.open(fileobj=zipped, mode="w", format=tarfile.GNU_FORMAT) as new:
            for member, data in members:
                member.mtime = when
                member.uid = member.gid = 0
                member.uname = member.gname = ""
                new.addfile(member, None if data is None else io.BytesIO(data))
PYTHON
chmod 0644 "$out/$archive"
echo "$out/$archive"
