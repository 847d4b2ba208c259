# shellcheck shell=bash
# Sourced by the set-up scripts: installs the Debian packages that are missing, as root (through
# sudo when the script runs as another user), waiting for another apt or dpkg run to finish.
# A package of another architecture ("libssl-dev:arm64") is installed together with its twin
# of the machine's architecture, in one apt-get call, so that their versions match; the
# architecture is added to dpkg first.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! package_present "$package"; then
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
  if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' &&
    ! dpkg --print-foreign-architectures | grep -qx arm64; then
    as_root dpkg --add-architecture arm64
  fi
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# package_present PACKAGE: whether dpkg has the package's files in place, configured or on the
# way to it. A package whose triggers are still to run (another package's installation, perhaps
# one running now, activated them), or whose configuration was cut short, is there: installing
# it again would only wait for that run. Wanted or held makes no difference. A package
# installed for two architectures (libssl-dev and libssl-dev:arm64) has a status for each, one
# a line; one present is enough.
package_present() {
  dpkg-query -W -f='${db:Status-Eflag} ${db:Status-Status}\n' "$1" 2>/dev/null |
    grep -qE '^ok (installed|triggers-pending|triggers-awaited|half-configured)$'
}

# as_root COMMAND...: the command as root, through sudo when the script runs as another user,
# with apt's and dpkg's questions answered by their defaults.
as_root() {
  if [ "$(id -u)" -ne 0 ]; then
    sudo env DEBIAN_FRONTEND=noninteractive "$@"
  else
    env DEBIAN_FRONTEND=noninteractive "$@"
  fi
}

# How long apt-get waits for another apt or dpkg run (an unattended upgrade, a second stage) to
# let go of the locks it needs, in seconds.
APT_LOCK_TIMEOUT=900

# apt_get ARG...: apt-get as root, waiting for a lock another run holds instead of failing.
# apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout), but not for those of the package
# lists and the download cache: while a lock is all it complains of, it is run again.
apt_get() {
  local deadline=$((SECONDS + APT_LOCK_TIMEOUT)) errors status told=""
  errors=$(mktemp)
  while :; do
    status=0
    as_root apt-get -o "DPkg::Lock::Timeout=$APT_LOCK_TIMEOUT" "$@" 2>"$errors" || status=$?
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$deadline" ] &&
      grep -q '^E: Could not get lock ' "$errors" &&
      ! grep -v '^E: Could not get lock \|^E: Unable to lock ' "$errors" | grep -q '^E: '; then
      if [ -z "$told" ]; then
        echo "apt-get $1: another apt or dpkg run holds a lock; waiting for it" >&2
        told=1
      fi
      sleep 2
      continue
    fi
    cat "$errors" >&2
    rm -f "$errors"
    return "$status"
  done
}

# What every build needs; read by the scripts that source this file.
# shellcheck disable=SC2034
BUILD_PACKAGES=(g++ cmake ninja-build nlohmann-json3-dev libboost-dev libssl-dev zlib1g-dev)
# What the aarch64 cross build and its emulated runs need besides.
# shellcheck disable=SC2034
CROSS_PACKAGES=(g++-aarch64-linux-gnu libssl-dev:arm64 zlib1g-dev:arm64 qemu-user-static
  googletest)
