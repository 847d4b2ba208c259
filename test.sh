#!/usr/bin/env bash
# Runs the project's checks, stage by stage; exits non-zero at the first failure.
#
# usage: ./test.sh [STAGE...]    (no stage: every stage, in the order of STAGES)
#        ./test.sh --help        the stages, and what each installs and starts
#
# A stage installs, as root, the Debian packages it needs that are missing (BUILD_PACKAGES of
# scripts/ensure-packages.sh and its own list in STAGE_PACKAGES), and nothing else; it leaves the
# services of this machine as they were. A new stage
# is one function stage_NAME below, its name in STAGES and its rows in the tables below.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh

STAGES=(lint unit cross e2e package sanitize fuzz)

declare -A STAGE_SUMMARY=(
  [lint]="clang-format and clang-tidy over the sources, shellcheck over every shell script,
pyflakes over every Python file, ansible-doc and ansible-lint over the Ansible role, the role's
unit tests"
  [unit]="the unit tests of the release build"
  [cross]="the aarch64 cross build and its unit tests under qemu"
  [e2e]="the end-to-end tests of the release build (and of the aarch64 program), in parallel"
  [package]="the files ./release.sh ships (static programs, LICENSES, Debian packages, source
archive, the Ansible collection, SHA256SUMS signed with a throwaway key), built as a release is,
then again from the source archive in another directory under another umask, compared byte for
byte; lintian, mandoc, groff and shellcheck over them"
  [sanitize]="unit and end-to-end tests again, built with AddressSanitizer and UBSan"
  [fuzz]="each fuzz target for a few seconds on its seed corpus"
)

# The Debian packages each stage needs besides BUILD_PACKAGES, one list a stage; a package a
# new test needs goes into the list of the stage that runs it.
E2E_PACKAGES="python3-pytest python3-pytest-xdist python3-pexpect iproute2 procps util-linux acl
strace attr bash-completion zsh fish openssl docker.io skopeo docker-registry apache2-utils
ansible-core openssh-server openssh-client debootstrap busybox-static tzdata dpkg-dev file
man-db ca-certificates time containerd podman python3-grpcio gnupg"
declare -A STAGE_PACKAGES=(
  [lint]="libgtest-dev clang-format clang-tidy shellcheck pyflakes3 ansible-core ansible-lint
python3-pytest ccache"
  [unit]="libgtest-dev unicode-data ccache"
  [cross]="libgtest-dev unicode-data ${CROSS_PACKAGES[*]} ccache"
  [e2e]="libgtest-dev ${CROSS_PACKAGES[*]} $E2E_PACKAGES ccache"
  [package]="${CROSS_PACKAGES[*]} dpkg-dev file lintian mandoc groff-base shellcheck ansible-core
ccache openssh-client"
  [sanitize]="libgtest-dev unicode-data $E2E_PACKAGES ccache"
  [fuzz]="clang libclang-rt-14-dev"
)

# What a stage starts on this machine: nothing. A package whose maintainer scripts enable and
# start a service (docker.io, containerd, podman, docker-registry, openssh-server) is installed
# with every start forbidden, and what it enabled is disabled again (ensure_packages); the tests
# start their daemons only inside throwaway hosts of their own (private namespaces), which end
# with each test.
E2E_SERVICES="nothing on this machine: the services that installing docker.io, containerd,
podman, docker-registry and openssh-server would enable and start stay stopped and disabled; the
tests start dockerd, containerd, docker-registry, sshd, a DNS and an HTTPS server only inside
throwaway hosts in namespaces of their own"
# A stage not named starts nothing.
declare -A STAGE_SERVICES=([e2e]="$E2E_SERVICES" [sanitize]="$E2E_SERVICES")

# The packages a stage installs, one a line.
stage_packages() {
  local words
  read -r -d '' -a words <<<"${BUILD_PACKAGES[*]} ${STAGE_PACKAGES[$1]}" || :
  printf '%s\n' "${words[@]}"
}

# indented TEXT: the text filled to the page's width, four spaces in.
indented() {
  fmt -w 92 <<<"$1" | sed 's/^/    /'
}

usage() {
  cat <<'TEXT'
usage: ./test.sh [STAGE...]    runs the stages named, in the order given; none: every stage
       ./test.sh --help        this page (installs nothing, starts nothing)

Each stage first installs, as root, the Debian packages it needs that are missing (waiting for
another apt run to finish; a service a package would enable and start stays disabled and
stopped): the build's
TEXT
  indented "${BUILD_PACKAGES[*]}"
  echo "and those named below."
  local stage
  for stage in "${STAGES[@]}"; do
    printf '\n%s\n' "$stage"
    indented "${STAGE_SUMMARY[$stage]}"
    indented "installs: ${STAGE_PACKAGES[$stage]}"
    indented "starts: ${STAGE_SERVICES[$stage]:-nothing}"
  done
}

RELEASE=(build -DCMAKE_BUILD_TYPE=Release)
SANITIZE=(build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVO_SANITIZE=ON)
ARM64=(build-arm64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)

# Every stage's build is warning-free: a warning of CMake, the compilers or the linkers fails it.
WARNINGS_AS_ERRORS=(-Werror=dev -DZORVO_WERROR=ON)
# The stages' builds compile through ccache, whose cache lives outside the repository (root's
# ~/.cache/ccache): the release, unit-test and arm64 trees compile the same sources with the
# same flags, and the package stage's second release build (its first is a release's, without).
COMPILER_CACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Paths below the checkout count relative to it, so that another clone finds the same entries.
export CCACHE_BASEDIR=$PWD

# configure DIR [CMAKE_OPTION...]: the build tree with the unit tests.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DZORVO_TESTS=ON "${WARNINGS_AS_ERRORS[@]}" "${COMPILER_CACHE[@]}" \
    "$@" >/dev/null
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

# The project's files of one kind, tracked or new (not ignored): those whose name ends in one
# of the suffixes, and those whose first line starts the interpreter the pattern matches.
# usage: files_of SHEBANG_PATTERN SUFFIX...
files_of() {
  local pattern=$1
  shift
  local file suffix
  while IFS= read -r file; do
    [ -f "$file" ] || continue
    for suffix in "$@"; do
      if [[ $file == *"$suffix" ]]; then
        echo "$file"
        continue 2
      fi
    done
    if head -n 1 -- "$file" 2>/dev/null | grep -qaE "^#!$pattern"; then
      echo "$file"
    fi
  done < <(git ls-files -co --exclude-standard)
}

stage_lint() {
  echo "== formatting"
  local sources
  mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp')
  clang-format --dry-run --Werror "${sources[@]}"
  echo "== shellcheck"
  local scripts
  mapfile -t scripts < <(files_of '.*[/ ](ba)?sh( |$)' .sh)
  # -x follows the files a script sources, named from the top of the tree.
  shellcheck -x "${scripts[@]}"
  echo "== pyflakes"
  local python
  mapfile -t python < <(files_of '.*[/ ]python3?( |$)' .py)
  pyflakes3 "${python[@]}"
  scripts/lint-ansible.sh
  echo "== the Ansible role's unit tests"
  /usr/bin/python3 -m pytest -q -p no:cacheprovider contrib/ansible/tests/unit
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

# The package stage checks what ships: ./release.sh exactly as a release is made (no compiler
# launcher, in this checkout, under umask 022, the warnings as errors), signing SHA256SUMS with a
# throwaway key; then ./release.sh again from the source archive it wrote, unpacked in another
# directory, with no .git, under umask 077, through ccache: every file it makes must be the same
# bytes and mode as the first run's. The packages' entries must have the modes Debian expects
# (0755 for directories and the program, 0644 for the rest).
ARCHIVE_BUILD=build-from-archive
stage_package() {
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "test.sh package: tracked files have uncommitted changes; the stage checks the release" \
      "files of a commit and their source archive: commit first" >&2
    return 1
  fi
  local keys=build-release-key package name
  rm -rf "$keys"
  mkdir -m 0700 "$keys"
  ssh-keygen -q -t ed25519 -N "" -C release-check -f "$keys/key"
  echo "release-check $(cat "$keys/key.pub")" >"$keys/allowed_signers"

  echo "== the release files, as ./release.sh makes them"
  rm -rf build-release-amd64 build-release-arm64
  (umask 022 && ./release.sh --ssh-sign "$keys/key" "${WARNINGS_AS_ERRORS[@]}")
  echo "== the signature of SHA256SUMS"
  ssh-keygen -Y verify -f "$keys/allowed_signers" -I release-check -n file \
    -s dist/SHA256SUMS.sig <dist/SHA256SUMS
  rm -rf "$keys"
  echo "== SHA256SUMS lists every release file"
  diff <(find dist -maxdepth 1 -type f ! -name SHA256SUMS ! -name SHA256SUMS.sig -printf '%f\n' |
    LC_ALL=C sort) <(sed 's/^[0-9a-f]\{64\}  //' dist/SHA256SUMS)
  for package in dist/*.deb; do
    if dpkg-deb -c "$package" | grep -v '^drwxr-xr-x \|^-rw-r--r-- \|^-rwxr-xr-x '; then
      echo "$package: the entries above have other modes" >&2
      return 1
    fi
  done

  echo "== the same files again, from the source archive, elsewhere"
  rm -rf "$ARCHIVE_BUILD"
  mkdir "$ARCHIVE_BUILD"
  tar -xzf dist/zorvo-helper-*-source.tar.gz -C "$ARCHIVE_BUILD" --strip-components=1
  (cd "$ARCHIVE_BUILD" && umask 077 && CCACHE_BASEDIR=$PWD ./release.sh "${COMPILER_CACHE[@]}")
  # The second run has no source archive to write (and signs nothing): the rest is the same.
  diff <(grep -v ' zorvo-helper-[^ ]*-source\.tar\.gz$' dist/SHA256SUMS) "$ARCHIVE_BUILD/dist/SHA256SUMS"
  diff <(cd dist && stat -c '%A %n' . ./* | grep -v -- '-source\.tar\.gz$\|SHA256SUMS\.sig$') \
    <(cd "$ARCHIVE_BUILD/dist" && stat -c '%A %n' . ./*)
  for name in "$ARCHIVE_BUILD"/dist/*; do
    [ "${name##*/}" = SHA256SUMS ] || cmp "dist/${name##*/}" "$name"
  done

  scripts/check-release-files.sh build-release-amd64 dist/zorvo-helper_*_amd64.deb \
    dist/zorvo-helper_*_arm64.deb dist/zorvo-helper-linux-amd64 dist/zorvo-helper-linux-arm64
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
for stage in "${requested[@]}"; do
  case $stage in
    -h | --help)
      usage
      exit 0
      ;;
  esac
done
if [ ${#requested[@]} -eq 0 ]; then
  requested=("${STAGES[@]}")
fi
for stage in "${requested[@]}"; do
  if ! declare -F "stage_$stage" >/dev/null; then
    echo "test.sh: unknown stage \"$stage\"; the stages are: ${STAGES[*]} (./test.sh --help)" >&2
    exit 2
  fi
done

for stage in "${requested[@]}"; do
  mapfile -t needed < <(stage_packages "$stage")
  ensure_packages "${needed[@]}"
  "stage_$stage"
done
