#!/usr/bin/env bash
# Benchmarks, measured side by side in one run and printed as ratios: the size of the static
# program; the start-up of `zorvo-helper --help` against a dynamic C++ hello world and /bin/true,
# and of `zorvo-helper check` against /bin/echo; the account check's HTTPS GET against curl
# making the same exchange with the loopback token server of the end-to-end tests (inside a
# throwaway host, so as root); and a settings round trip (read, then write as the program
# writes) of 1, 10 and 100 MB files against `jq -S .` and Python's json, with time and peak
# memory. Builds the release program first.
# usage: bench/run.sh [SIZE_MB...]   (default 1 10 100)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" hyperfine jq time curl openssl python3-pexpect
build="build-bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVO_BENCH=ON >/dev/null
# Ninja reports a failed step on standard output: shown only when the build fails.
if ! log=$(cmake --build "$build" --target zorvo-helper SettingsRoundTrip TokenRequest \
  HelloDynamic 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi
exec /usr/bin/python3 bench/compare.py "$build" "$@"
