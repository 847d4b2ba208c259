#!/usr/bin/env bash
# Builds the release program at build/zorvo-helper with everything `cmake --install build`
# installs (completion files, manual page), installing first what the build needs, and what its
# unit tests need, so that the same checkout then builds and runs them too.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${UNIT_TEST_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVO_TESTS=OFF >/dev/null
cmake --build build
