"""Docker's own daemon takes what the mirror commands write.

Inside the throwaway host a real dockerd (Debian's docker.io) runs on its configuration file,
with its own data and exec roots and a unix socket under /run, no iptables and no bridge. The
program finds that file from the daemon's real command line in `ps aux`; the fake `systemctl
restart docker` stops the daemon by its pid and starts it again on the file the program wrote;
the real docker client then reports what the restarted daemon took in. The process list is the
real one, so nothing else in these tests may carry the daemon's name in its command line.
"""

import shutil

import pytest

from mirror_fixtures import (
    DONE, MIRROR, RELOAD_QUESTION, RELOAD_START, REMOVED, REMOVING, daemon_text, path_line,
)

CONFIG = "/srv/docker-peer/daemon.json"
RUN = "/run/docker-peer"
PEER = "/opt/zorvo-test/peer.sh"
A = "https://a.example"
SETTINGS = {
    "log-level": "warn",
    "max-concurrent-downloads": 3,
    "log-opts": {"max-size": "10m", "max-file": "2"},
    "registry-mirrors": [A],
}

# start: a daemon on CONFIG, waiting until its socket answers (or reporting why it stopped);
# stop: the daemon started last, by its pid, waiting until it is gone.
PEER_SCRIPT = f"""#!/bin/bash
set -u
run={RUN}
socket=unix://$run/docker.sock
alive() {{
  local state
  state=$(/usr/bin/ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}}
stop() {{
  [ -f "$run/pid" ] || return 0
  local pid
  pid=$(cat "$run/pid")
  kill "$pid" 2>/dev/null
  for _ in $(seq 600); do alive "$pid" || break; sleep 0.1; done
  rm -f "$run/pid"
}}
start() {{
  mkdir -p "$run"
  # The host's fresh /sys has no cgroups, and the daemon will not start without them.
  mountpoint -q /sys/fs/cgroup || mount -t cgroup2 cgroup2 /sys/fs/cgroup
  /usr/sbin/dockerd --config-file={CONFIG} --iptables=false --bridge=none \\
    --data-root="$run/data" --exec-root="$run/exec" --pidfile="$run/daemon.pid" \\
    -H "$socket" >>"$run/log" 2>&1 </dev/null &
  local pid=$!
  echo "$pid" >"$run/pid"
  for _ in $(seq 600); do
    if /usr/bin/docker -H "$socket" version >/dev/null 2>&1; then
      echo "daemon $pid is up"
      return 0
    fi
    if ! alive "$pid"; then
      rm -f "$run/pid"
      grep -o 'unable to configure the Docker daemon with file [^"]*' "$run/log" | tail -n 1
      return 1
    fi
    sleep 0.1
  done
  echo "daemon $pid did not answer"
  return 1
}}
"$1"
"""


@pytest.fixture
def peer(host):
    if shutil.which("dockerd", path="/usr/sbin:/usr/bin") is None:
        pytest.fail("dockerd is missing: test.sh installs docker.io")
    host.write(PEER, PEER_SCRIPT, mode=0o755)
    host.fake("systemctl", f'[ "$1" = restart ] && {{ {PEER} stop; exec {PEER} start; }}\nexit 0')
    host.fake("docker", f'exec /usr/bin/docker -H unix://{RUN}/docker.sock "$@"')
    # A Docker host: the daemon runs before the command and is stopped after it.
    host.hook("setup.sh", f"{PEER} start >/dev/null\n")
    host.hook("teardown.sh", f"{PEER} stop\n")
    return host


def registry_mirrors(screen: str) -> list[str]:
    """The "Registry Mirrors" entries of `docker info` as shown on the screen."""
    lines = screen.splitlines()
    start = lines.index(" Registry Mirrors:") + 1
    entries = []
    for line in lines[start:]:
        if not line.startswith("  "):
            break
        entries.append(line.strip())
    return entries


def test_the_daemon_takes_the_installed_and_then_the_removed_mirror(peer):
    peer.write(CONFIG, daemon_text(SETTINGS))

    result = peer.zorvo("config:mirror", input="y\n", timeout=300)
    screen = result.stdout.decode()
    assert screen.startswith(
        path_line(CONFIG) + f"[{A}]\n" + DONE + RELOAD_QUESTION + RELOAD_START
        + "执行：systemctl daemon-reload ...\n\n"
        + "执行：systemctl restart docker ...\n"
    ), screen
    assert "is up\n" in screen and "执行：docker info ...\n" in screen
    # The daemon accepted the file; docker info shows its mirrors with a slash added.
    assert registry_mirrors(screen) == [MIRROR + "/", A + "/"]
    assert peer.text(CONFIG) == daemon_text({**SETTINGS, "registry-mirrors": [MIRROR, A]})

    result = peer.zorvo("remove:mirror", input="y\n", timeout=300)
    screen = result.stdout.decode()
    assert screen.startswith(path_line(CONFIG) + f"[{MIRROR} {A}]\n" + REMOVING), screen
    assert screen.endswith(REMOVED)
    assert registry_mirrors(screen) == [A + "/"]
    assert peer.text(CONFIG) == daemon_text(SETTINGS)


def test_the_daemon_takes_a_list_emptied_by_removal(peer):
    peer.write(CONFIG, daemon_text({"registry-mirrors": [MIRROR]}))
    result = peer.zorvo("remove:mirror", input="y\n", timeout=300)
    screen = result.stdout.decode()
    assert "is up\n" in screen and " Registry Mirrors:" not in screen, screen
    assert peer.text(CONFIG) == daemon_text({"registry-mirrors": []})


def test_the_daemon_refuses_a_broken_file(peer):
    # What makes the two tests above mean something: a file the daemon cannot take stops it.
    peer.write(CONFIG, '{"registry-mirrors": ["' + MIRROR + '"],}')
    peer.hook("setup.sh", "")
    result = peer.run([PEER, "start"], timeout=300)
    assert result.returncode == 1
    assert f"unable to configure the Docker daemon with file {CONFIG}" in result.stdout.decode()
