#!/usr/bin/env bash
# Signs a release's SHA256SUMS with a detached signature beside it: SHA256SUMS.asc made by gpg
# with the secret key KEYID, or SHA256SUMS.sig made by ssh-keygen -Y sign (namespace "file")
# with the private key in KEYFILE. With --check it only makes sure the key is there to sign
# with, so that release.sh fails before its builds, not after them.
#
# usage: scripts/sign-checksums.sh [--check] --sign KEYID | --ssh-sign KEYFILE [SHA256SUMS]
set -euo pipefail

usage() {
  echo "usage: scripts/sign-checksums.sh [--check] --sign KEYID | --ssh-sign KEYFILE [SHA256SUMS]" >&2
  exit 2
}

check=""
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
[ $# -ge 2 ] || usage
signer=$1
key=$2
shift 2
if [ -n "$check" ]; then
  [ $# -eq 0 ] || usage
else
  [ $# -eq 1 ] || usage
  sums=$1
fi

case $signer in
  --sign)
    if ! gpg --batch --list-secret-keys -- "$key" >/dev/null 2>&1; then
      echo "sign-checksums.sh: gpg has no secret key $key" >&2
      exit 1
    fi
    if [ -z "$check" ]; then
      gpg --local-user "$key" --armor --detach-sign --yes --output "$sums.asc" -- "$sums"
    fi
    ;;
  --ssh-sign)
    if [ ! -f "$key" ] || [ ! -r "$key" ]; then
      echo "sign-checksums.sh: cannot read the ssh signing key $key" >&2
      exit 1
    fi
    if [ -z "$check" ]; then
      # ssh-keygen would ask before replacing an old signature.
      rm -f -- "$sums.sig"
      ssh-keygen -q -Y sign -f "$key" -n file -- "$sums"
    fi
    ;;
  *) usage ;;
esac
