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
  install_without_services -y -qq --no-install-recommends "${missing[@]}"
}

# install_without_services APT_GET_INSTALL_ARG...: apt-get install, leaving the machine's services
# as they were. Debian's maintainer scripts enable a package's services and start them (docker,
# containerd, ssh, the registry on port 5000 of every interface); the stages need none of them,
# their tests start their own inside namespaces. So while the install runs, a policy-rc.d
# forbids every start (unless the machine has a policy of its own, which then decides), and
# afterwards what the install enabled is disabled again, the systemd units and the init
# scripts' start links alike; what was enabled before stays so. A daemon that a maintainer
# script started by itself, without asking the policy, is stopped.
install_without_services() {
  local policy=/usr/sbin/policy-rc.d ours="" status=0 run
  local before after
  before=$(service_links)
  if [ ! -e "$policy" ]; then
    printf '%s\n' '#!/bin/sh' "$POLICY_MARK" 'exit 101' | as_root tee "$policy" >/dev/null
    as_root chmod 0755 "$policy"
    ours=1
    trap 'remove_our_policy; exit 1' INT TERM HUP
  fi
  # Every process the maintainer scripts of this install start inherits the mark.
  run="$$.$RANDOM"
  APT_GET_ENV=("ZORVO_PACKAGES_RUN=$run")
  apt_get install "$@" >/dev/null || status=$?
  APT_GET_ENV=()
  if [ -n "$ours" ]; then
    remove_our_policy
    trap - INT TERM HUP
  fi
  after=$(service_links)
  disable_new_services "$before" "$after"
  stop_daemons_of "$run"
  return "$status"
}

POLICY_MARK="# zorvo-helper's set-up scripts: no service starts while they install packages"

remove_our_policy() {
  if grep -qxF "$POLICY_MARK" /usr/sbin/policy-rc.d 2>/dev/null; then
    as_root rm -f /usr/sbin/policy-rc.d
  fi
}

# The links that enable a service at boot, one a line: the systemd units' (WANTEDBY.wants/UNIT)
# and the init scripts' start links (rcN.d/SNNNAME).
service_links() {
  {
    find /etc/systemd/system -mindepth 2 -maxdepth 2 -type l \
      \( -path '*.wants/*' -o -path '*.requires/*' \) -printf 'unit %f\n' 2>/dev/null
    find /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d \
      /etc/rcS.d -maxdepth 1 -name 'S[0-9][0-9]*' -printf 'script %f\n' 2>/dev/null
  } | sed 's/^script S[0-9][0-9]/script /' | sort -u
}

# disable_new_services BEFORE AFTER: disables the units and init scripts that have links in the
# second list and none in the first, the way Debian's own tools do, so that a later upgrade of
# the package keeps them disabled.
disable_new_services() {
  local kind name owner
  while read -r kind name; do
    case $kind in
      unit)
        # deb-systemd-helper serves only maintainer scripts, which dpkg tells the package.
        owner=$(dpkg-query -S "/lib/systemd/system/$name" "/usr/lib/systemd/system/$name" \
          2>/dev/null | sed -n '1s/:.*//p')
        as_root DPKG_MAINTSCRIPT_PACKAGE="${owner:-unknown}" deb-systemd-helper disable "$name" \
          >/dev/null
        ;;
      script) as_root update-rc.d "$name" disable >/dev/null ;;
    esac
    echo "Disabled $name, which installing enabled"
  done < <(comm -13 <(printf '%s\n' "$1") <(printf '%s\n' "$2") | grep -v '^$' || true)
}

# stop_daemons_of RUN: ends the processes that carry the mark of that install: daemons its
# maintainer scripts started themselves.
stop_daemons_of() {
  local entry pid left=()
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    if tr '\0' '\n' <"$entry/environ" 2>/dev/null | grep -qxF "ZORVO_PACKAGES_RUN=$1"; then
      left+=("$pid")
    fi
  done
  if [ ${#left[@]} -gt 0 ]; then
    echo "Stopping what the maintainer scripts started: $(ps -o comm= -p "${left[*]}" | sort -u |
      tr '\n' ' ')"
    as_root kill -TERM "${left[@]}" 2>/dev/null || true
  fi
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

# Variables apt-get runs with besides (NAME=VALUE), one a word.
APT_GET_ENV=()

# apt_get ARG...: apt-get as root, waiting for a lock another run holds instead of failing.
# apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout), but not for those of the package
# lists and the download cache: while a lock is all it complains of, it is run again.
apt_get() {
  local deadline=$((SECONDS + APT_LOCK_TIMEOUT)) errors status told=""
  errors=$(mktemp)
  while :; do
    status=0
    as_root "${APT_GET_ENV[@]}" apt-get -o "DPkg::Lock::Timeout=$APT_LOCK_TIMEOUT" "$@" \
      2>"$errors" || status=$?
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
# What the unit tests need besides: GoogleTest to build them, and Debian's copy of the Unicode
# character database, which one of them reads.
# shellcheck disable=SC2034
UNIT_TEST_PACKAGES=(libgtest-dev unicode-data)
# What the aarch64 cross build and its emulated runs need besides; the arm64 package's program
# links libstdc++6:arm64, which dpkg-shlibdeps reads and its tests run.
# shellcheck disable=SC2034
CROSS_PACKAGES=(g++-aarch64-linux-gnu libssl-dev:arm64 zlib1g-dev:arm64 libstdc++6:arm64
  qemu-user-static lld googletest)
