# shellcheck shell=bash
# Sourced by the set-up scripts: installs the Debian packages that are missing, as root (through
# sudo when the script runs as another user).
# A package of another architecture ("libssl-dev:arm64") is installed together with its twin
# of the machine's architecture, in one apt-get call, so that their versions match; the
# architecture is added to dpkg first.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    # A package installed for two architectures (libssl-dev and libssl-dev:arm64) has a status
    # for each, one a line.
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$package")
      case $package in
        *:arm64) missing+=("${package%:arm64}") ;;
      esac
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing ${missing[*]}"
  local as_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo "${as_root[@]}")
  fi
  if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' &&
    ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${as_root[@]}" dpkg --add-architecture arm64
  fi
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What every build needs; read by the scripts that source this file.
# shellcheck disable=SC2034
BUILD_PACKAGES=(g++ cmake ninja-build nlohmann-json3-dev libboost-dev libssl-dev zlib1g-dev)
# What the aarch64 cross build and its emulated runs need besides.
# shellcheck disable=SC2034
CROSS_PACKAGES=(g++-aarch64-linux-gnu libssl-dev:arm64 zlib1g-dev:arm64 qemu-user-static
  googletest)
