"""The service's mirror as a real peer of a fleet: Debian's docker-registry with htpasswd basic
auth over TLS, in the fleet's network namespace on 127.0.0.3:443, answering under the mirror
host names the hosts' /etc/hosts give it, and serving tiny images made here (no network)."""

from __future__ import annotations

import base64
import gzip
import hashlib
import io
import json
import re
import tarfile
from pathlib import Path

from registry_peer import config_yml, htpasswd

MIRROR_ADDRESS = "127.0.0.3"
USER = "fleet-admin"
PASSWORD = "Vault-kept s3cret;pw"


def _blob(directory: Path, data: bytes) -> dict:
    digest = hashlib.sha256(data).hexdigest()
    path = directory / "blobs" / "sha256" / digest
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    return {"digest": f"sha256:{digest}", "size": len(data)}


def image_layout(directory: Path, text: str) -> Path:
    """An OCI image layout with one image, tag latest: one layer with /hello.txt holding text."""
    directory.mkdir(parents=True)
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w", format=tarfile.PAX_FORMAT) as archive:
        data = text.encode()
        info = tarfile.TarInfo("hello.txt")
        info.size, info.mode, info.mtime = len(data), 0o644, 0
        archive.addfile(info, io.BytesIO(data))
    layer_tar = tar.getvalue()
    layer = _blob(directory, gzip.compress(layer_tar, mtime=0))
    config = _blob(directory, json.dumps({
        "architecture": "amd64", "os": "linux", "config": {},
        "rootfs": {"type": "layers",
                   "diff_ids": ["sha256:" + hashlib.sha256(layer_tar).hexdigest()]},
    }).encode())
    manifest = json.dumps({
        "schemaVersion": 2, "mediaType": "application/vnd.oci.image.manifest.v1+json",
        "config": {"mediaType": "application/vnd.oci.image.config.v1+json", **config},
        "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar+gzip", **layer}],
    }).encode()
    entry = _blob(directory, manifest)
    (directory / "index.json").write_text(json.dumps({"schemaVersion": 2, "manifests": [{
        "mediaType": "application/vnd.oci.image.manifest.v1+json", **entry,
        "annotations": {"org.opencontainers.image.ref.name": "latest"}}]}))
    (directory / "oci-layout").write_text('{"imageLayoutVersion": "1.0.0"}')
    return directory


class Mirror:
    """One registry for every mirror host name given; images by repository path."""

    def __init__(self, fleet, pki, directory: Path, names: list[str]):
        self.fleet = fleet
        self.dir = directory
        self.names = names
        self.log = directory / "registry.log"
        directory.mkdir(parents=True)
        cert, key = pki.trusted.issue(names + [MIRROR_ADDRESS])
        (directory / "server.crt").write_bytes(cert)
        (directory / "server.key").write_bytes(key)
        (directory / "htpasswd").write_text(htpasswd(USER, PASSWORD))
        (directory / "certs").mkdir()
        (directory / "certs" / "ca.crt").write_bytes(pki.trusted.cert.read_bytes())
        (directory / "config.yml").write_text(config_yml(str(directory), MIRROR_ADDRESS))
        self.process = None

    def hosts_line(self) -> str:
        return f"{MIRROR_ADDRESS} {' '.join(self.names)}\n"

    def start(self) -> None:
        with open(self.log, "wb") as log:
            self.process = self.fleet.popen(
                ["/usr/bin/docker-registry", "serve", str(self.dir / "config.yml")],
                stdout=log, stderr=log,
            )
        probe = self.fleet.run(
            ["/bin/bash", "-c", f"for i in $(seq 400); do (exec 3<>/dev/tcp/{MIRROR_ADDRESS}/443)"
             " 2>/dev/null && exit 0; sleep 0.05; done; exit 1"],
            env={"PATH": "/usr/bin:/bin"}, timeout=60,
        )
        assert probe.returncode == 0, self.log.read_text()

    def push(self, repository: str, text: str) -> None:
        layout = image_layout(self.dir / "layouts" / repository.replace("/", "_"), text)
        # The credentials go in a file, not on skopeo's command line, which every process of
        # the machine can read.
        auth_file = self.dir / "push-auth.json"
        auth = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        auth_file.write_text(json.dumps({"auths": {MIRROR_ADDRESS: {"auth": auth}}}))
        auth_file.chmod(0o600)
        result = self.fleet.run(
            ["skopeo", "copy", "--quiet", "--dest-authfile", str(auth_file),
             "--dest-cert-dir", str(self.dir / "certs"), f"oci:{layout}:latest",
             f"docker://{MIRROR_ADDRESS}/{repository}:latest"],
            env={"PATH": "/usr/bin:/bin", "HOME": str(self.dir)}, timeout=120,
        )
        assert result.returncode == 0, result.stderr.decode()

    def manifest_requests(self) -> list[tuple[str, str, int]]:
        """(host name asked for, repository, HTTP status) of each manifest request of the
        hosts."""
        found = []
        for line in self.log.read_text(errors="replace").splitlines():
            # A refused request is logged by the authoriser, an answered one when it is done.
            if "error authorizing context" in line:
                line += " http.response.status=401"
            elif "response completed" not in line:
                continue
            # logrus quotes a value only when it holds a quote, a blank or the like.
            uri = re.search(r'http\.request\.uri="?/v2/(\S+?)/manifests/', line)
            host = re.search(r'http\.request\.host="?([^"\s]+)', line)
            status = re.search(r"http\.response\.status=(\d+)", line)
            # The images were pushed by address; the hosts ask by name.
            if uri and host and status and host.group(1).split(":")[0] != MIRROR_ADDRESS:
                found.append((host.group(1).split(":")[0], uri.group(1), int(status.group(1))))
        return found

    def stop(self) -> None:
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
