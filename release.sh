#!/usr/bin/env bash
# Builds the release programs, one fully static executable each for x86_64 and aarch64, into
# dist/ as zorvo-helper-linux-amd64 and zorvo-helper-linux-arm64 (stripped), a Debian package
# for each architecture, and SHA256SUMS over them all. Installs what the builds need first.
#
# usage: ./release.sh [CMAKE_OPTION...]   (passed to both builds; ./test.sh package gives the
#                                          warnings-as-errors options)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" dpkg-dev file

CMAKE_OPTIONS=("$@")

# build DIRECTORY ARCH [CMAKE ARGUMENT...]: the program, stripped into dist/, and the package.
build() {
  local dir=$1 arch=$2
  shift 2
  echo "== $arch"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVO_TESTS=OFF \
    "${CMAKE_OPTIONS[@]}" "$@" >/dev/null
  cmake --build "$dir"
  local strip
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$dir/CMakeCache.txt")
  "$strip" --strip-all -o "dist/zorvo-helper-linux-$arch" "$dir/zorvo-helper"
  rm -f "$dir"/*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
  cp "$dir"/*.deb dist/
}

rm -rf dist
mkdir dist
build build-release-amd64 amd64
build build-release-arm64 arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

# The Ansible collection zorvo.helper (the role and its modules), installable with
# ansible-galaxy collection install; SHA256SUMS below lists it too.
ensure_packages ansible-core
scripts/build-collection.sh dist

(cd dist && sha256sum -- * >SHA256SUMS)
# What strip, cp and the shell made got their modes from the builder's umask; the release files
# are for everyone to read.
chmod 0755 dist dist/zorvo-helper-linux-*
chmod 0644 dist/*.deb dist/SHA256SUMS
ls -l dist
