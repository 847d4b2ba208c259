"""Certificates for the servers that the end-to-end tests start inside a throwaway host.

A test CA made with openssl signs the servers' certificates. The host trusts it through the
system bundle, /etc/ssl/certs/ca-certificates.crt, which a test writes into the host as the
real bundle with the test CA appended. A second CA, trusted by nobody, signs certificates
that must be refused.
"""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def _openssl(*args: str) -> None:
    subprocess.run(["openssl", *args], check=True, capture_output=True)


class Authority:
    def __init__(self, directory: Path, name: str):
        self.dir = directory
        self.dir.mkdir(parents=True, exist_ok=True)
        self.cert = self.dir / f"{name}.crt"
        self.key = self.dir / f"{name}.key"
        _openssl(
            "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", str(self.key), "-out", str(self.cert), "-days", "3",
            "-subj", f"/CN={name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        )
        self._issued = 0

    def issue(self, names: list[str]) -> tuple[bytes, bytes]:
        """A server certificate for the DNS names (and IP addresses) given: (cert, key) PEM."""
        self._issued += 1
        stem = self.dir / f"server{self._issued}"
        alt = ",".join(
            f"IP:{n}" if n.replace(".", "").isdigit() else f"DNS:{n}" for n in names
        )
        (stem.with_suffix(".ext")).write_text(
            f"subjectAltName={alt}\nextendedKeyUsage=serverAuth\n"
            "keyUsage=critical,digitalSignature\n"
        )
        _openssl(
            "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", f"{stem}.key", "-out", f"{stem}.csr", "-subj", f"/CN={names[0]}",
        )
        _openssl(
            "x509", "-req", "-in", f"{stem}.csr", "-CA", str(self.cert), "-CAkey", str(self.key),
            "-CAcreateserial", "-days", "2", "-out", f"{stem}.crt",
            "-extfile", str(stem.with_suffix(".ext")),
        )
        return Path(f"{stem}.crt").read_bytes(), Path(f"{stem}.key").read_bytes()


class Pki:
    def __init__(self, directory: Path):
        self.trusted = Authority(directory / "trusted", "Zorvo Test CA")
        self.untrusted = Authority(directory / "untrusted", "Unknown CA")

    def bundle(self) -> bytes:
        """The machine's CA bundle with the test CA added."""
        return Path(SYSTEM_BUNDLE).read_bytes() + b"\n" + self.trusted.cert.read_bytes()


@pytest.fixture(scope="session")
def pki(tmp_path_factory) -> Pki:
    return Pki(tmp_path_factory.mktemp("pki"))
