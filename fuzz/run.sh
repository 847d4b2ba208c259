#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ and runs every target for SECONDS (default 60), all at once, each on one core.
# Each first runs the large inputs made below once, then fuzzes from its seed corpus
# (fuzz/corpus/TARGET) and what earlier runs found (fuzz/corpus-run/TARGET, kept out of git).
# Exits non-zero when a target finds a fault; the input that shows it is kept in
# build-fuzz/artifacts/TARGET/.
# usage: fuzz/run.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
build="build-fuzz"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVO_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/*Fuzzer.cpp; do
    name=${source##*/}
    targets+=("${name%.cpp}")
  done
fi

# Inputs too large to fuzz from or to keep in the repository, each run once before fuzzing:
# settings files nested right around and far beyond the reader's depth limit, and key-value
# files with a line longer than the 65 535 bytes the reader takes, and the host's own CA bundle.
large=$build/large-inputs
rm -rf "$large"
mkdir -p "$large/SettingsFileFuzzer" "$large/KeyValueFuzzer" "$large/TrustBundleFuzzer"
if [ -r /etc/ssl/certs/ca-certificates.crt ]; then
  cp /etc/ssl/certs/ca-certificates.crt "$large/TrustBundleFuzzer/host-bundle"
fi
depth_limit=$(sed -n 's/.*kMaxDepth = \([0-9]*\);.*/\1/p' src/json/Reader.hpp 2>/dev/null || true)
/usr/bin/python3 - "$large" "${depth_limit:-1000}" <<'PY'
import sys
large, limit = sys.argv[1], int(sys.argv[2])
def write(target, name, text):
    with open(f"{large}/{target}/{name}", "w") as out:
        out.write(text)
for depth in (limit - 1, limit, limit + 1, 10000, 100000):
    write("SettingsFileFuzzer", f"lists-{depth}", '{"a":' + "[" * (depth - 1) + "]" * (depth - 1) + "}")
    write("SettingsFileFuzzer", f"objects-{depth}", '{"a":' * depth + "1" + "}" * depth)
write("SettingsFileFuzzer", "unclosed-100000", '{"a":' + '[{"a":' * 50000)
write("KeyValueFuzzer", "long-line", "k\n" + "x" * 70000 + "\nk=after\n")
write("KeyValueFuzzer", "longest-line", "k\nk=" + "v" * 65533 + "\n")
PY

declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "fuzz/corpus-run/$target" "$build/artifacts/$target" "$build/logs"
  (
    export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    if compgen -G "$large/$target/*" >/dev/null; then
      "$build/fuzz/$target" -rss_limit_mb=4096 -artifact_prefix="$build/artifacts/$target/" \
        "$large/$target"/*
    fi
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -max_len=8192 -artifact_prefix="$build/artifacts/$target/" \
      "fuzz/corpus-run/$target" "fuzz/corpus/$target"
  ) >"$build/logs/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    echo "fuzz ok: $target: $(grep -o 'Done [0-9]* runs' "$build/logs/$target.log" | tail -1)"
  else
    failed=1
    echo "fuzz FAILED: $target (log $build/logs/$target.log, input in $build/artifacts/$target/)"
    # The fault, the head of its stack, and the input that shows it.
    awk '/ERROR:|expected |deadly signal|timeout after/ && !shown { shown = 1; left = 30 }
         left > 0 { print; left-- }
         /^Running: |Test unit written to|^SUMMARY:/ { print }' "$build/logs/$target.log"
  fi
done
exit $failed
