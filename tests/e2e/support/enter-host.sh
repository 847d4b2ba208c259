#!/bin/bash
# Runs as PID 1 of fresh mount, PID and network namespaces (see throwaway_host.py) and makes
# them a throwaway host: the whole root file system as an overlay whose upper layer is the
# test's own directory, so fixture files sit at their real absolute paths and every change the
# program makes lands in that directory. The command runs as a child, never as PID 1.
#
# usage: ZORVO_HOST_DIR=DIR ZORVO_PROJECT_DIR=DIR enter-host.sh -- COMMAND [ARG...]
# The directories come through the environment, not the arguments: this script is PID 1 and
# its command line shows in the host's process list, where the program under test reads it.
set -euo pipefail
host_dir=$ZORVO_HOST_DIR
project_dir=$ZORVO_PROJECT_DIR
unset ZORVO_HOST_DIR ZORVO_PROJECT_DIR
shift 1
root=$host_dir/root
# The command gets the test's PATH; the set-up here uses the system's.
command_path=${PATH-}
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

mount --make-rprivate /
mount -t overlay overlay -o "lowerdir=/,upperdir=$host_dir/upper,workdir=$host_dir/work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t sysfs sysfs "$root/sys" 2>/dev/null || true
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mkdir -p "$root$project_dir"
mount --bind "$project_dir" "$root$project_dir"
ip link set lo up

# Tests may start services (a token server, a registry, a Docker daemon) before the command
# and stop them after it; the end of the PID namespace ends whatever is left.
hooks=/opt/zorvo-test
if [ -x "$root$hooks/setup.sh" ]; then
  chroot "$root" "$hooks/setup.sh" </dev/null
fi
set +e
chroot "$root" /usr/bin/env PATH="$command_path" "$@"
status=$?
if [ -x "$root$hooks/teardown.sh" ]; then
  chroot "$root" "$hooks/teardown.sh" </dev/null >/dev/null 2>&1
fi
exit $status
