#!/usr/bin/env bash
# Checks what a build ships besides the program's behaviour: the manual page with mandoc and
# groff, the bash completion script with shellcheck, each Debian package given with lintian,
# and each static program given for packed relative relocations (the packages' programs are
# dynamic: the loader relocates them as it relocates every program of the system).
# Prints every finding; exits non-zero on any message of mandoc, groff or shellcheck, on a
# static program without packed relocations and on any error or warning of lintian.
#
# usage: scripts/check-release-files.sh BUILD_DIR [PACKAGE.deb | STATIC_PROGRAM]...
set -euo pipefail
build_dir=$1
shift
status=0

echo "== manual page"
# mandoc -W style reports everything it has to say, down to style hints.
mandoc -T lint -W style "$build_dir/zorvo-helper.1" || status=1
# As man shows it on a UTF-8 terminal: preconv (-k) turns the page's UTF-8 text (the program's
# own Chinese messages) into groff's characters first, as man-db does.
if groff -k -Tutf8 -man -ww -z "$build_dir/zorvo-helper.1" 2>&1 | grep .; then
  status=1
fi

echo "== bash completion"
for flag in "" --no-descriptions; do
  # shellcheck disable=SC2086 # an empty flag is no argument
  "$build_dir/zorvo-helper" completion bash $flag | shellcheck --shell=bash - || status=1
done

for file in "$@"; do
  if [ ! -f "$file" ]; then
    echo "== $(basename "$file")"
    echo "no file $file"
    status=1
    continue
  fi
  if [[ $file != *.deb ]]; then
    echo "== packed relocations of $(basename "$file")"
    # A static PIE relocates itself at every start: from a packed table (DT_RELR), not from
    # RELA entries.
    if ! readelf --dynamic "$file" | grep -q '(RELR) '; then
      echo "$(basename "$file"): the program has no packed relative relocations (RELR)"
      status=1
    fi
    continue
  fi
  echo "== lintian $(basename "$file")"
  findings=$(lintian --pedantic -I "$file" 2>&1 | grep -v '^running with root privileges' || :)
  if [ -n "$findings" ]; then
    printf '%s\n' "$findings"
  fi
  if grep -q '^[EW]: ' <<<"$findings"; then
    status=1
  fi
done
exit $status
