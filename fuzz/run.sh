#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ and runs every target for SECONDS (default 60), all at once, each on one core.
# Each starts from its seed corpus (fuzz/corpus/TARGET), the large seeds made below, and what
# earlier runs found (fuzz/corpus-run/TARGET, kept out of git). Exits non-zero when a target
# finds a fault; the input that shows it is kept in build-fuzz/artifacts/TARGET/.
# usage: fuzz/run.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVO_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd fuzz && ls -- *Fuzzer.cpp | sed 's/\.cpp$//')
fi

# Seeds too large for the repository: a settings file nested 100 000 levels deep, and a
# key-value file whose first line is longer than the 65 535 bytes the reader takes.
seeds=$build/seeds
mkdir -p "$seeds/SettingsFileFuzzer" "$seeds/KeyValueFuzzer"
/usr/bin/python3 - "$seeds" <<'PY'
import sys
seeds = sys.argv[1]
open(f"{seeds}/SettingsFileFuzzer/deep-lists.json", "w").write('{"a":' + "[" * 100000 + "]" * 100000 + "}")
open(f"{seeds}/SettingsFileFuzzer/deep-objects.json", "w").write('{"a":' * 100000 + "1" + "}" * 100000)
open(f"{seeds}/SettingsFileFuzzer/unclosed.json", "w").write('{"a":' + "[{" * 50000)
open(f"{seeds}/KeyValueFuzzer/long-line", "w").write("k\n" + "x" * 70000 + "\nk=after\n")
open(f"{seeds}/KeyValueFuzzer/long-value", "w").write("k\nk=" + "v" * 65530 + "\n")
PY

max_len() {
  case $1 in
    SettingsFileFuzzer | KeyValueFuzzer) echo 262144 ;;
    *) echo 4096 ;;
  esac
}

declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "fuzz/corpus-run/$target" "$build/artifacts/$target" "$build/logs" "$seeds/$target"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len="$(max_len "$target")" -artifact_prefix="$build/artifacts/$target/" \
    "fuzz/corpus-run/$target" "fuzz/corpus/$target" "$seeds/$target" \
    >"$build/logs/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    echo "fuzz ok: $target: $(grep -o 'Done [0-9]* runs' "$build/logs/$target.log" | tail -1)"
  else
    failed=1
    echo "fuzz FAILED: $target (log $build/logs/$target.log, input in $build/artifacts/$target/)"
    tail -n 60 "$build/logs/$target.log"
  fi
done
exit $failed
