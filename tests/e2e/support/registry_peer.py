"""A real registry as the peer of the credentials the program writes: Debian's
docker-registry with htpasswd basic auth over TLS, started inside a throwaway host on
127.0.0.2:443 under one of the service's mirror host names."""

from __future__ import annotations

import subprocess

REGISTRY_DIR = "/opt/zorvo-test/registry"
REGISTRY_ADDRESS = "127.0.0.2"


def htpasswd(user: str, password: str) -> str:
    """One bcrypt line, the only kind the registry accepts."""
    result = subprocess.run(
        ["htpasswd", "-Bbn", user, password], check=True, capture_output=True, text=True
    )
    return result.stdout.strip() + "\n"


def config_yml(directory: str, address: str) -> str:
    """The registry's configuration: its files in directory, TLS on address:443, htpasswd
    basic auth, each request logged."""
    return f"""\
version: 0.1
log:
  level: info
storage:
  filesystem:
    rootdirectory: {directory}/storage
http:
  addr: {address}:443
  tls:
    certificate: {directory}/server.crt
    key: {directory}/server.key
auth:
  htpasswd:
    realm: zorvo-test
    path: {directory}/htpasswd
"""


class Registry:
    def __init__(self, pki, name: str, user: str, password: str):
        self.pki = pki
        self.name = name
        self.user = user
        self.password = password

    def install(self, host) -> str:
        """Writes the registry's files into the host; gives the set-up lines that start it."""
        cert, key = self.pki.trusted.issue([self.name])
        host.write(f"{REGISTRY_DIR}/server.crt", cert)
        host.write(f"{REGISTRY_DIR}/server.key", key, mode=0o600)
        host.write(f"{REGISTRY_DIR}/htpasswd", htpasswd(self.user, self.password))
        host.mkdir(f"{REGISTRY_DIR}/storage")
        host.write(f"{REGISTRY_DIR}/config.yml", config_yml(REGISTRY_DIR, REGISTRY_ADDRESS))
        return (
            f"/usr/bin/docker-registry serve {REGISTRY_DIR}/config.yml"
            f" >{REGISTRY_DIR}/registry.log 2>&1 &\n"
            "for i in $(seq 200); do\n"
            f"  (exec 3<>/dev/tcp/{REGISTRY_ADDRESS}/443) 2>/dev/null && break; sleep 0.05\n"
            "done\n"
        )
