#!/usr/bin/env bash
# Builds the Ansible collection zorvo.helper (contrib/ansible: the role zorvo_helper with its
# modules) into DIRECTORY as zorvo-helper-VERSION.tar.gz, byte for byte the same on every run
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
# A copy of the files git keeps or would keep, without what it ignores (Python's caches).
git ls-files -z -co --exclude-standard -- contrib/ansible | xargs -0 cp --parents -t "$built"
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
