#!/usr/bin/env bash
# Runs the project's checks, stage by stage; exits non-zero at the first failure.
#
# usage: ./test.sh [STAGE...]    (no stage: every stage, in the order below)
#
#   lint      clang-format and clang-tidy over the sources
#   unit      the unit tests of the release build
#   cross     the aarch64 cross build and its unit tests under qemu (its program is then run by
#             the end-to-end tests too)
#   e2e       the end-to-end tests of the release build, in parallel
#   package   the files ./release.sh ships: manual page, bash completion, both Debian packages
#   sanitize  unit and end-to-end tests again, built with AddressSanitizer and UBSan
#   fuzz      each fuzz target for a few seconds on its seed corpus
#
# A new stage is one function stage_NAME below and its name in STAGES.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
TEST_PACKAGES=(
  clang-format clang-tidy libgtest-dev googletest python3-pytest python3-pytest-xdist
  python3-pexpect iproute2 procps util-linux acl
  bash-completion zsh fish openssl docker.io skopeo docker-registry apache2-utils
  clang libclang-rt-14-dev hyperfine jq strace dpkg-dev file man-db unicode-data time
  lintian mandoc groff-base shellcheck devscripts
  ansible-core openssh-server openssh-client containerd python3-grpcio podman
  debootstrap busybox-static tzdata
)

STAGES=(lint unit cross e2e package sanitize fuzz)

RELEASE=(build -DCMAKE_BUILD_TYPE=Release)
SANITIZE=(build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVO_SANITIZE=ON)
ARM64=(build-arm64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)

# configure DIR [CMAKE_OPTION...]: the build tree with the unit tests.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DZORVO_TESTS=ON "$@" >/dev/null
}

# build DIR [CMAKE_OPTION...]: configures and builds the tree, once per run of this script.
declare -A built=()
build() {
  local dir=$1
  if [ -n "${built[$dir]:-}" ]; then
    return 0
  fi
  echo "== building $dir"
  configure "$@"
  cmake --build "$dir"
  built[$dir]=1
}

# unit_tests DIR [CTEST_OPTION...]
unit_tests() {
  echo "== unit tests ($1)"
  ctest --test-dir "$1" --output-on-failure -j "$(nproc)" "${@:2}"
}

# The end-to-end tests share nothing but what a module's fixture makes once; a module whose
# tests must not be spread over workers marks itself with an xdist_group, kept together by
# --dist loadgroup.
e2e_tests() {
  echo "== end-to-end tests ($1)"
  ZORVO_BIN="$PWD/$1/zorvo-helper" ZORVO_ARM64_BIN="$PWD/build-arm64/zorvo-helper" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    -n "$(nproc)" --dist loadgroup tests/e2e
}

stage_lint() {
  echo "== formatting"
  local sources
  mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp')
  clang-format --dry-run --Werror "${sources[@]}"
  echo "== clang-tidy"
  # The compile commands of the release tree; only the project's own sources are checked, and
  # .clang-tidy limits the headers reported to those under src/.
  configure "${RELEASE[@]}"
  if ! run-clang-tidy -p build -j "$(nproc)" -quiet "$PWD/src/" >build/clang-tidy.log 2>&1; then
    grep -v ' warnings\? generated\.$' build/clang-tidy.log >&2
    return 1
  fi
}

stage_unit() {
  build "${RELEASE[@]}"
  unit_tests build
}

stage_cross() {
  build "${ARM64[@]}"
  # qemu's user-mode emulator keeps the highest real-time signals for itself and cannot deliver
  # them to the program it runs; the test that sends every ending signal runs natively in unit.
  unit_tests build-arm64 -E '^RawTerminalTest[.]EndingSignalsRestoreTheTerminalAndStillEndTheProcess$'
}

stage_e2e() {
  build "${RELEASE[@]}"
  # The tests of the foreign roots and of the static program run the aarch64 one too.
  build "${ARM64[@]}"
  e2e_tests build
}

stage_package() {
  echo "== the release files: manual page, bash completion, both Debian packages"
  # The release build is warning-free: any warning of the compilers or linkers fails the stage.
  local log status=0
  log=$(mktemp)
  ./release.sh >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
  elif grep -i -B1 'warning' "$log" >&2; then
    status=1
  fi
  rm -f "$log"
  [ "$status" -eq 0 ] || return "$status"
  scripts/check-release-files.sh build-release-amd64 dist/zorvo-helper_*_amd64.deb \
    dist/zorvo-helper_*_arm64.deb
}

stage_sanitize() {
  build "${SANITIZE[@]}"
  local -x ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  local -x UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  unit_tests build-sanitize
  e2e_tests build-sanitize
}

stage_fuzz() {
  echo "== fuzzing, a few seconds per target"
  fuzz/run.sh 5
}

requested=("$@")
if [ ${#requested[@]} -eq 0 ]; then
  requested=("${STAGES[@]}")
fi
for stage in "${requested[@]}"; do
  if ! declare -F "stage_$stage" >/dev/null; then
    echo "test.sh: unknown stage \"$stage\"; the stages are: ${STAGES[*]}" >&2
    exit 2
  fi
done

ensure_packages "${BUILD_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
for stage in "${requested[@]}"; do
  "stage_$stage"
done
