#!/usr/bin/env bash
# Builds the release files into dist/, installing what the builds need first:
#   zorvo-helper-linux-amd64, zorvo-helper-linux-arm64
#       one fully static program each for x86_64 and aarch64 (stripped): it runs on any Linux
#       of its architecture, whatever libraries the host has;
#   LICENSES
#       the notices and licence texts of the project and of the libraries linked into those;
#   zorvo-helper_VERSION_amd64.deb, zorvo-helper_VERSION_arm64.deb
#       the Debian packages, whose program links Debian's shared OpenSSL, zlib, C and C++
#       libraries, so that Debian's security updates of them reach it;
#   zorvo-helper-VERSION-source.tar.gz
#       the commit's sources (git archive), from which ./release.sh builds the same files;
#   SHA256SUMS
#       the checksums of all of the above;
#   SHA256SUMS.asc (--sign KEYID) or SHA256SUMS.sig (--ssh-sign KEYFILE)
#       a detached signature of SHA256SUMS, made with gpg or with ssh-keygen -Y sign.
# VERSION is the release's own on the commit tagged with it, a development build's otherwise
# (cmake/SourceVersion.cmake). Two runs on one commit make the same bytes, wherever the
# checkout is and whatever the umask.
#
# usage: ./release.sh [--sign KEYID | --ssh-sign KEYFILE] [CMAKE_OPTION...]
#        (the CMake options go to both builds; ./test.sh package gives the warnings-as-errors
#        options)
set -euo pipefail

usage() {
  echo "usage: ./release.sh [--sign KEYID | --ssh-sign KEYFILE] [CMAKE_OPTION...]" >&2
  exit 2
}

signer=""
key=""
while [ $# -gt 0 ]; do
  case $1 in
    --sign | --ssh-sign)
      if [ $# -lt 2 ] || [ -z "$2" ] || [ -n "$signer" ]; then
        usage
      fi
      signer=$1
      key=$2
      shift 2
      ;;
    -h | --help) usage ;;
    *) break ;;
  esac
done
CMAKE_OPTIONS=("$@")
# A key file named relative to where the script was started.
if [ "$signer" = --ssh-sign ] && [[ $key != /* ]]; then
  key=$PWD/$key
fi
cd "$(dirname "$0")"

source scripts/ensure-packages.sh
signing_packages=()
case $signer in
  --sign) signing_packages=(gpg gpg-agent) ;;
  --ssh-sign) signing_packages=(openssh-client) ;;
esac
ensure_packages "${BUILD_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" dpkg-dev file "${signing_packages[@]}"

# A key that cannot sign fails the run now, not after the builds.
if [ -n "$signer" ]; then
  scripts/sign-checksums.sh --check "$signer" "$key"
fi

# cached DIRECTORY NAME: an entry of the build tree's CMake cache.
cached() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# build DIRECTORY ARCH [CMAKE ARGUMENT...]: the static program, stripped into dist/, and the
# package.
build() {
  local dir=$1 arch=$2
  shift 2
  echo "== $arch"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVO_TESTS=OFF \
    "${CMAKE_OPTIONS[@]}" "$@" >/dev/null
  cmake --build "$dir"
  "$(cached "$dir" CMAKE_STRIP)" --strip-all -o "dist/zorvo-helper-linux-$arch" "$dir/zorvo-helper"
  rm -f "$dir"/*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
  cp "$dir"/*.deb dist/
}

rm -rf dist
mkdir dist
build build-release-amd64 amd64
build build-release-arm64 arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

# One notice serves both programs: the libraries are built from the same sources.
if ! cmp -s build-release-amd64/LICENSES build-release-arm64/LICENSES; then
  echo "release.sh: the two builds' LICENSES differ" >&2
  exit 1
fi
cp build-release-amd64/LICENSES dist/

# The sources, as the commit has them, with the version and time they were built as: an
# unpacked archive has no .git to tell them. Only a checkout without uncommitted changes to
# tracked files is one commit's sources.
version=$(cached build-release-amd64 ZORVO_PACKAGE_VERSION)
commit=$(cached build-release-amd64 ZORVO_SOURCE_COMMIT)
if [ -z "$commit" ]; then
  echo "release.sh: no source archive: these sources are no git checkout" >&2
elif [[ $version == *.dirty ]]; then
  echo "release.sh: no source archive: tracked files have changes that are not committed" >&2
else
  prefix="zorvo-helper-$version/"
  # git archive dates every entry with the commit's time; tar.umask fixes the modes.
  git -c tar.umask=022 archive --format=tar --prefix="$prefix" \
    --add-virtual-file="${prefix}.tarball-version:$version"$'\n' \
    --add-virtual-file="${prefix}.tarball-timestamp:$(cached build-release-amd64 ZORVO_SOURCE_EPOCH)"$'\n' \
    "$commit" | gzip -9n >"dist/zorvo-helper-$version-source.tar.gz"
fi

# The Ansible collection zorvo.helper (the role and its modules), installable with
# ansible-galaxy collection install; SHA256SUMS below lists it too. Its file is named as Galaxy
# names it, zorvo-helper-VERSION.tar.gz (namespace, name, version), hence "-source" above. It is
# dated like the packages, from the sources, in an unpacked source archive too.
ensure_packages ansible-core
SOURCE_DATE_EPOCH=$(cached build-release-amd64 ZORVO_SOURCE_EPOCH) scripts/build-collection.sh dist

# The files in the C locale's order, whatever the builder's.
(cd dist && LC_ALL=C && sha256sum -- * >SHA256SUMS)
if [ -n "$signer" ]; then
  scripts/sign-checksums.sh "$signer" "$key" dist/SHA256SUMS
fi
# What strip, cp and the shell made got their modes from the builder's umask; the release files
# are for everyone to read.
chmod 0755 dist dist/zorvo-helper-linux-*
find dist -maxdepth 1 -type f ! -name 'zorvo-helper-linux-*' -exec chmod 0644 {} +
ls -l dist
