#!/usr/bin/env bash
# Benchmarks, measured side by side in one run and printed as ratios: the size of the static
# program; the start-up of `zorvo-helper --help` against /bin/true, a static C hello world, a
# dynamic C++ hello world and Docker's CLI (`docker --help`, Debian's docker.io), and of
# `zorvo-helper check` against /bin/echo, all in one run of bench/Interleave (a random order
# each round); the account check's HTTPS GET against curl making the same exchange, on a
# Debian-layout host (hashed directory and bundle) and a bundle-only host (the RHEL family's
# layout), against the end-to-end tests' token server and against `openssl s_server -www`, the
# four ratios from one interleaved run inside a throwaway host (so as root); and a settings
# round trip (read, then write as the program writes) of 1, 10 and 100 MB files against
# `jq -S .` and Python's json, with time and peak memory, and of one object of a million members
# with its keys sorted and shuffled. Builds the release program first.
# usage: bench/run.sh [settings] [SIZE_MB...]   (sizes default to 1 10 100; "settings" runs
# only the settings round trips)
#        bench/run.sh startup                    (only the size and the start-up)
#        bench/run.sh fleet [fleet.py's options]   (the Ansible role over a fleet of namespaced
# hosts against Ansible's floor play; see bench/fleet.py)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" hyperfine jq time curl openssl python3-pexpect docker.io \
  ansible-core openssh-server openssh-client debootstrap
build="build-bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVO_BENCH=ON >/dev/null
# Ninja reports a failed step on standard output: shown only when the build fails.
if ! log=$(cmake --build "$build" --target zorvo-helper SettingsRoundTrip TokenRequest \
  HelloDynamic HelloStatic Interleave 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi
if [ "${1:-}" = fleet ]; then
  exec /usr/bin/python3 bench/fleet.py "$build/zorvo-helper" "${@:2}"
fi
exec /usr/bin/python3 bench/compare.py "$build" "$@"
