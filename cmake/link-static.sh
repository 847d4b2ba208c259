#!/usr/bin/env bash
# Runs the link command given as arguments for a static program, leaving out of its messages
# the notes of glibc that are known not to apply to it, each only where it is expected.
#
# glibc tags the calls that may load shared libraries at run time with a note for every static
# link that uses them ("Using 'X' in statically linked applications requires at runtime the
# shared libraries from the glibc version used for linking"). Here:
#   getaddrinfo, called by the name lookup in src/net (Resolve.cpp): main sets the hosts
#     database to glibc's built-in files and dns back ends before anything runs, so no NSS
#     module is ever loaded;
#   dlopen, in OpenSSL's module loader (dso_dlfcn.o): reached only through a configuration file
#     or a provider module, and the program reads none (OPENSSL_INIT_NO_LOAD_CONFIG) and loads
#     none;
#   gethostbyname, in OpenSSL's BIO_gethostbyname (bio_sock.o), which nothing calls;
#   getaddrinfo, in GoogleTest's streaming of results to a socket, which the unit tests of a
#     cross build (static, to run under the emulator) never ask for.
# Debian's libcrypto.a has one section per source file, not per function, so the objects that
# the TLS code needs (the configuration module, the socket BIO) bring those references along
# and --gc-sections cannot drop them. Any other message of the linker, and any such note from
# another object or about another call, is shown as the linker wrote it.
#
# usage: cmake/link-static.sh [--fatal-warnings] LINK_COMMAND...
# With --fatal-warnings (the build's ZORVO_WERROR) a link that shows any message fails.
set -uo pipefail

fatal=""
if [ "${1:-}" = --fatal-warnings ]; then
  fatal=1
  shift
fi

messages=$(mktemp)
trap 'rm -f "$messages"' EXIT
"$@" 2>"$messages"
status=$?

context_pattern="^.*: in function \`.*':$"
note_pattern="warning: Using '([a-z]+)' in statically linked applications requires at runtime \
the shared libraries from the glibc version used for linking$"
# Each accepted note: the call, then the object whose reference to it is known not to matter.
expected=(
  "getaddrinfo libnet.a(Resolve.cpp.o)"
  "dlopen libcrypto.a(libcrypto-lib-dso_dlfcn.o)"
  "gethostbyname libcrypto.a(libcrypto-lib-bio_sock.o)"
  "getaddrinfo libgtest.a(gtest-all.cc.o)"
)

# show LINE: a message the link is not known to make without cause.
shown=""
show() {
  printf '%s\n' "$1" >&2
  shown=1
}

# ld names the function a note comes from on the line before it.
context=""
while IFS= read -r line || [ -n "$line" ]; do
  if [[ $line =~ $context_pattern ]]; then
    [ -n "$context" ] && show "$context"
    context=$line
    continue
  fi
  if [[ $line =~ $note_pattern ]]; then
    call=${BASH_REMATCH[1]}
    accepted=""
    for pair in "${expected[@]}"; do
      if [ "${pair%% *}" = "$call" ] &&
        [[ $context == *[/\ ]"${pair#* }: in function \`"* ]]; then
        accepted=1
      fi
    done
    if [ -n "$accepted" ]; then
      context=""
      continue
    fi
  fi
  [ -n "$context" ] && show "$context"
  context=""
  show "$line"
done <"$messages"
[ -n "$context" ] && show "$context"
if [ "$status" -eq 0 ] && [ -n "$fatal" ] && [ -n "$shown" ]; then
  echo "link-static.sh: the link's messages above are errors (ZORVO_WERROR)" >&2
  exit 1
fi
exit "$status"
