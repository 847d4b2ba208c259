"""A Docker host of today's versions: dockerd and the docker client of a Debian 13 or sid root
(debian_roots), on the classic or the containerd image store, with the service's mirror beside
it.

The mirror is the machine's Debian 12 docker-registry with htpasswd basic auth, started by the
throwaway host's set-up hook on 127.0.0.4:5000 behind mirror_proxy.py, which answers over TLS on
127.0.0.3:443 under the mirror host names and records each request with the user of its
credentials; it holds tiny images pushed there by skopeo before the root's daemon starts.
Every command of the test runs chrooted into the root: the program (the static build, copied
in), its fake `systemctl`, whose restart of docker stops the root's dockerd and starts it again
on /etc/docker/daemon.json, and ansible-playbook, on the host's loopback like the daemon and
the registry.
"""

from __future__ import annotations

import base64
import json
import re
import shlex
import subprocess
from pathlib import Path

import pytest

from debian_roots import PeerRoot, Recipe
from mirror_peer import image_layout
from registry_peer import htpasswd
from throwaway_host import FAKE_BIN, TEST_DIR, ZORVO, Host
from tls import SYSTEM_BUNDLE

MIRROR_ADDRESS = "127.0.0.3"
REGISTRY_ADDRESS = "127.0.0.4:5000"
USER = "mirror-user"
PASSWORD = "Acc0unt pass:word"
REGISTRY_DIR = TEST_DIR + "/registry"  # in the host, outside the root
REGISTRY_LOG = REGISTRY_DIR + "/registry.log"
RECORD = REGISTRY_DIR + "/requests.jsonl"
PROXY = Path(__file__).resolve().parent / "mirror_proxy.py"
PUSH_AUTH = REGISTRY_DIR + "/push-auth.json"
LAYOUTS = REGISTRY_DIR + "/layouts"

DAEMON_FILE = "/etc/docker/daemon.json"
PROGRAM = "/usr/local/bin/zorvo-helper"
CONTROL = TEST_DIR + "/docker.sh"  # in the root
DAEMON_LOG = "/run/dockerd.log"
STORE_ON = {"features": {"containerd-snapshotter": True}}
MIRROR_NAMES = ["docker.quelm.example", "ghcr.quelm.example"]

# start: dockerd on the daemon file, waiting until it answers (or saying why it stopped);
# stop: that daemon, by its pid, waiting until it is gone.
CONTROL_SCRIPT = f"""#!/bin/bash
set -u
alive() {{
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}}
stop() {{
  [ -f /run/dockerd-test.pid ] || return 0
  local pid
  pid=$(cat /run/dockerd-test.pid)
  kill "$pid" 2>/dev/null
  for _ in $(seq 600); do alive "$pid" || break; sleep 0.1; done
  rm -f /run/dockerd-test.pid
}}
start() {{
  /usr/sbin/dockerd --config-file={DAEMON_FILE} --iptables=false --ip6tables=false \\
    --bridge=none >>{DAEMON_LOG} 2>&1 </dev/null &
  local pid=$!
  echo "$pid" >/run/dockerd-test.pid
  for _ in $(seq 600); do
    if docker version >/dev/null 2>&1; then
      echo "daemon $pid is up"
      return 0
    fi
    if ! alive "$pid"; then
      rm -f /run/dockerd-test.pid
      echo "daemon $pid stopped"
      tail -n 5 {DAEMON_LOG}
      return 1
    fi
    sleep 0.1
  done
  echo "daemon $pid did not answer"
  return 1
}}
"$1"
"""

# The root's systemd, for the program and the role: a restart of docker is done for real.
SYSTEMCTL = f"""#!/bin/bash
case "$1" in
  restart) [ "$2" = docker ] && {{ {CONTROL} stop; exec {CONTROL} start; }} ;;
  is-active) shift; for unit; do [ "$unit" = docker ] && echo active || echo inactive; done ;;
esac
exit 0
"""


class DockerRootHost:
    """A throwaway host whose root is a Debian root running Docker, with the mirror."""

    def __init__(self, host: Host, pki, recipe: Recipe, settings: dict | None = None,
                 images: dict[str, str] | None = None):
        if not is_static(ZORVO):
            pytest.skip("a dynamic build (the sanitizers') needs the machine's libraries, "
                        "which the root does not have")
        self.host = host
        self.root = PeerRoot(host, recipe)
        self.images = images or {"library/alpha": "1", "owner/beta": "1"}
        cert, key = pki.trusted.issue(MIRROR_NAMES + [MIRROR_ADDRESS])
        host.write(f"{REGISTRY_DIR}/server.crt", cert)
        host.write(f"{REGISTRY_DIR}/server.key", key, mode=0o600)
        host.write(f"{REGISTRY_DIR}/htpasswd", htpasswd(USER, PASSWORD))
        host.mkdir(f"{REGISTRY_DIR}/storage")
        host.write(f"{REGISTRY_DIR}/config.yml", registry_config())
        auth = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        host.write(PUSH_AUTH, json.dumps({"auths": {REGISTRY_ADDRESS: {"auth": auth}}}),
                   mode=0o600)
        for repository in self.images:
            layout = image_layout(host.dir / "layouts" / repository.replace("/", "_"),
                                  f"{repository} from the mirror\n")
            for path in layout.rglob("*"):
                if path.is_file():
                    relative = path.relative_to(host.dir / "layouts")
                    host.write(f"{LAYOUTS}/{relative}", path.read_bytes())

        root = self.root
        root.write("/etc/hosts", "127.0.0.1 localhost\n"
                   f"{MIRROR_ADDRESS} {' '.join(MIRROR_NAMES)}\n")
        bundle = (root.base / SYSTEM_BUNDLE.lstrip("/")).read_bytes()
        root.write(SYSTEM_BUNDLE, bundle + b"\n" + pki.trusted.cert.read_bytes())
        root.write(PROGRAM, ZORVO.read_bytes(), mode=0o755)
        root.write(CONTROL, CONTROL_SCRIPT, mode=0o755)
        root.write(f"{FAKE_BIN}/systemctl", SYSTEMCTL, mode=0o755)
        if settings is not None:
            root.write(DAEMON_FILE, json.dumps(settings, indent=2))

    def setup_script(self, start_daemon: bool = True) -> str:
        pushes = "".join(
            f"HOME={REGISTRY_DIR} skopeo copy --quiet --dest-authfile {PUSH_AUTH}"
            " --dest-tls-verify=false"
            f" oci:{LAYOUTS}/{repository.replace('/', '_')}:latest"
            f" docker://{REGISTRY_ADDRESS}/{repository}:{tag}\n"
            for repository, tag in self.images.items()
        )
        return (
            self.root.setup_script()
            + f"/usr/bin/docker-registry serve {REGISTRY_DIR}/config.yml >{REGISTRY_LOG} 2>&1 &\n"
            + f"/usr/bin/python3 {PROXY} {REGISTRY_DIR}/server.crt {REGISTRY_DIR}/server.key"
            f" {MIRROR_ADDRESS} {REGISTRY_ADDRESS} {RECORD} >{REGISTRY_DIR}/proxy.log 2>&1 &\n"
            + "for i in $(seq 400); do\n"
            + f"  (exec 3<>/dev/tcp/{REGISTRY_ADDRESS.replace(':', '/')}) 2>/dev/null"
            f" && [ -e {RECORD}.ready ] && break; sleep 0.05\n"
            + "done\n"
            + pushes
            + (self.root.shell(f"{CONTROL} start >/dev/null") + "\n" if start_daemon else "")
        )

    def install(self, start_daemon: bool = True) -> None:
        self.root.install(self.setup_script(start_daemon))

    def env(self) -> dict[str, str]:
        return self.root.env(PATH=f"{FAKE_BIN}:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:"
                             "/sbin:/bin")

    def run(self, script: str, timeout: float = 600):
        return self.root.run(script, env=self.env(), timeout=timeout)

    def requests(self) -> list[tuple[str, str, int, str]]:
        """(mirror host name asked for, repository, HTTP status, user of the credentials sent
        or "") of each manifest request the mirror had in the run."""
        found = []
        for line in (self.host.text(RECORD) or "").splitlines():
            entry = json.loads(line)
            repository = re.match(r"/v2/(\S+?)/manifests/", entry["path"])
            if repository:
                found.append((entry["host"], repository.group(1), entry["status"],
                              entry["user"]))
        return found


def registry_config() -> str:
    """The registry behind the proxy: plain HTTP on loopback, htpasswd basic auth."""
    return f"""\
version: 0.1
log:
  level: info
storage:
  filesystem:
    rootdirectory: {REGISTRY_DIR}/storage
http:
  addr: {REGISTRY_ADDRESS}
auth:
  htpasswd:
    realm: zorvo-test
    path: {REGISTRY_DIR}/htpasswd
"""


def is_static(program: Path) -> bool:
    headers = subprocess.run(["readelf", "--program-headers", str(program)],
                             capture_output=True, text=True, check=True).stdout
    return "INTERP" not in headers


def pull(image: str) -> str:
    return f"docker pull --quiet {shlex.quote(image)}"
