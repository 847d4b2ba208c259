#!/usr/bin/env bash
# Checks what a build ships besides the program's behaviour: the manual page with mandoc and
# groff, the bash completion script with shellcheck, and each Debian package given with lintian
# and for a program with packed relative relocations.
# Prints every finding; exits non-zero on any message of mandoc, groff or shellcheck, on a program
# without packed relocations and on any error or warning of lintian.
#
# usage: scripts/check-release-files.sh BUILD_DIR [PACKAGE.deb...]
set -euo pipefail
build_dir=$1
shift
status=0
program=$(mktemp)
trap 'rm -f "$program"' EXIT

echo "== manual page"
# mandoc -W style reports everything it has to say, down to style hints.
mandoc -T lint -W style "$build_dir/zorvo-helper.1" || status=1
if groff -man -ww -z "$build_dir/zorvo-helper.1" 2>&1 | grep .; then
  status=1
fi

echo "== bash completion"
for flag in "" --no-descriptions; do
  # shellcheck disable=SC2086 # an empty flag is no argument
  "$build_dir/zorvo-helper" completion bash $flag | shellcheck --shell=bash - || status=1
done

for package in "$@"; do
  echo "== lintian $(basename "$package")"
  if [ ! -f "$package" ]; then
    echo "no package $package"
    status=1
    continue
  fi
  findings=$(lintian --pedantic -I "$package" 2>&1 | grep -v '^running with root privileges' || :)
  if [ -n "$findings" ]; then
    printf '%s\n' "$findings"
  fi
  if grep -q '^[EW]: ' <<<"$findings"; then
    status=1
  fi
  # The program relocates itself at start from a packed table (DT_RELR), not from RELA entries.
  dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/bin/zorvo-helper >"$program"
  if ! readelf --dynamic "$program" | grep -q '(RELR) '; then
    echo "$(basename "$package"): the program has no packed relative relocations (RELR)"
    status=1
  fi
done
exit $status
