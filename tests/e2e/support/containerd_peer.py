"""containerd 1.6, Debian's, as a real daemon inside a throwaway host of a fleet: started by the
host's set-up hook on state directories of its own, restarted for real by the host's fake
systemctl, and asked over its socket for a CRI image pull (runtime.v1.ImageService/PullImage,
the call the kubelet makes; Debian packages no crictl) with python3-grpcio."""

from __future__ import annotations

import shlex

from throwaway_host import TEST_DIR

SOCKET = "/run/containerd/containerd.sock"
LOG = TEST_DIR + "/containerd.log"
CONTROL = TEST_DIR + "/containerd.sh"
CRI_PULL = TEST_DIR + "/cri_pull.py"
# A number written here makes that many of the next starts fail, as a containerd that does not
# come up would.
FAIL_STARTS = TEST_DIR + "/fail-starts"
# The containerd test hosts' systemd: the units named active, restart of containerd done for
# real, every call logged by the fake.
SYSTEMCTL = f"""\
case "$1" in
  is-active) shift; for unit; do echo inactive; done; exit 3 ;;
  show) echo "Id=$2.service"; echo "LoadState=loaded"; echo "ActiveState=active"; echo "SubState=running" ;;
  restart) [ "$2" = containerd ] && [ -x {CONTROL} ] && exec {CONTROL} restart ;;
esac
exit 0
"""


def control_script(config_argument: str) -> str:
    """start / stop / restart of the host's containerd, its command line naming the config
    file as config_argument says (e.g. "--config /etc/containerd/config.toml")."""
    return f"""#!/bin/bash
set -e
stop() {{
  [ -s /run/containerd-test.pid ] || return 0
  kill "$(cat /run/containerd-test.pid)" 2>/dev/null || true
  for i in $(seq 200); do kill -0 "$(cat /run/containerd-test.pid)" 2>/dev/null || break; sleep 0.05; done
  rm -f /run/containerd-test.pid {SOCKET}
}}
start() {{
  if [ -s {FAIL_STARTS} ] && [ "$(cat {FAIL_STARTS})" -gt 0 ]; then
    echo $(( $(cat {FAIL_STARTS}) - 1 )) >{FAIL_STARTS}
    echo "containerd exited at its start" >&2; return 1
  fi
  mountpoint -q /var/lib/containerd || {{ mkdir -p /var/lib/containerd; mount -t tmpfs tmpfs /var/lib/containerd; }}
  setsid /usr/bin/containerd {config_argument} </dev/null >>{LOG} 2>&1 &
  echo $! >/run/containerd-test.pid
  for i in $(seq 400); do
    [ -S {SOCKET} ] && /usr/bin/ctr version >/dev/null 2>&1 && return 0
    kill -0 $! 2>/dev/null || break
    sleep 0.05
  done
  echo "containerd did not start" >&2; exit 1
}}
case "$1" in
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
esac
"""


# A PullImageRequest is ImageSpec image = 1 {{string image = 1}}, AuthConfig auth = 2
# {{username = 1, password = 2}}; the answer's image_ref is field 1. Written out by hand: the
# two messages are all the test needs of the CRI API.
CRI_CLIENT = f"""\
import sys
import grpc

def field(number, data):
    n, out = len(data), b""
    while True:
        byte = n & 0x7F
        n >>= 7
        out += bytes([byte | (0x80 if n else 0)])
        if not n:
            break
    return bytes([number << 3 | 2]) + out + data

def parse_string(data):
    # field 1, length-delimited, one-byte length at most 127 is enough for an image reference
    return data[2:2 + data[1]].decode() if data[:1] == b"\\x0a" else ""

image = sys.argv[1]
request = field(1, field(1, image.encode()))
channel = grpc.insecure_channel("unix://{SOCKET}")
pull = channel.unary_unary("/runtime.v1.ImageService/PullImage",
                           request_serializer=lambda b: b, response_deserializer=lambda b: b)
try:
    answer = pull(request, timeout=60)
except grpc.RpcError as error:
    print("refused:", error.code().name, error.details())
    sys.exit(1)
print("pulled:", parse_string(answer))
"""


def install(host, config_argument: str = "--config /etc/containerd/config.toml") -> str:
    """Writes the control script, the fake systemctl and the CRI client into the host; gives the
    set-up lines that start containerd."""
    host.write(CONTROL, control_script(config_argument), mode=0o755)
    host.write(CRI_PULL, CRI_CLIENT)
    host.fake("systemctl", SYSTEMCTL)
    return f"{CONTROL} start\n"


def cri_pull(image: str) -> str:
    return f"/usr/bin/python3 {CRI_PULL} {shlex.quote(image)}"

