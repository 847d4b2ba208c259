#!/usr/bin/env bash
# Builds and runs every test, unit and end-to-end, then the whole suite once more in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and last runs each fuzz target for a few
# seconds on its seed corpus. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
TEST_PACKAGES=(
  clang-format libgtest-dev googletest python3-pytest python3-pexpect iproute2 procps util-linux
  bash-completion zsh fish openssl docker.io skopeo docker-registry apache2-utils
  clang libclang-rt-14-dev hyperfine jq strace dpkg-dev file man-db
  lintian mandoc groff-base shellcheck devscripts
  ansible-core openssh-server openssh-client
)
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

echo "== formatting"
mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp')
clang-format --dry-run --Werror "${sources[@]}"

run_suite() {
  local build_dir=$1
  shift
  echo "== building $build_dir"
  cmake -S . -B "$build_dir" -G Ninja -DZORVO_TESTS=ON "$@" >/dev/null
  cmake --build "$build_dir"
  echo "== unit tests ($build_dir)"
  ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
  echo "== end-to-end tests ($build_dir)"
  ZORVO_BIN="$PWD/$build_dir/zorvo-helper" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    tests/e2e
}

run_suite build -DCMAKE_BUILD_TYPE=Release
echo "== the shipped files of build: manual page, bash completion, Debian package"
cpack --config build/CPackConfig.cmake -B build/package >/dev/null
scripts/check-release-files.sh build build/package/zorvo-helper_*.deb
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVO_SANITIZE=ON

echo "== fuzzing, a few seconds per target"
fuzz/run.sh 5
