"""The release program on hosts that are not the machine it was built on: an empty root that
holds only the program and the files it reads on purpose (/etc/hosts, /etc/resolv.conf, a CA
bundle, a static busybox as `echo`), and a minimal Debian 11 root with its older glibc and its
own NSS modules. Each runs the x86_64 program natively and the aarch64 one under qemu. The
account check goes to the test token server of the surrounding throwaway host."""

from __future__ import annotations

import datetime
import json
import re
import subprocess
from pathlib import Path
from zoneinfo import ZoneInfo

import pytest

import name_server
from account_dialogue import DOCKER_HUB_QUESTION, MIRRORS, SUCCESS, Dialogue
from foreign_root import ForeignRoot, debian11_root
from mirror_fixtures import MIRROR
from throwaway_host import QEMU_ARM64, ZORVO, ZORVO_ARM64
from token_server import API_HOST, TOKEN_PATH, TokenServer, hosts_file

TOKEN_URL = f"https://{API_HOST}{TOKEN_PATH}?account=alice"
CLIENT_FILE = "/root/.docker/config.json"
# A zone far from the machine's UTC, with a quarter-hour offset that no other zone shares.
ZONE = "Asia/Kathmandu"
BUNDLES = [
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
]
NO_BUNDLE = (
    "no CA certificates found: SSL_CERT_FILE is not set and none of "
    + ", ".join(BUNDLES[:-1]) + f" or {BUNDLES[-1]} exists, nor the directory SSL_CERT_DIR or "
    "/etc/ssl/certs"
)


def static_program(program: Path) -> Path:
    if not program.exists():
        pytest.skip(f"{program} is not built")
    headers = subprocess.run(["readelf", "--program-headers", str(program)],
                             capture_output=True, text=True, check=True).stdout
    if "INTERP" in headers:
        pytest.skip("a dynamic build (the sanitizer's) needs the machine's libraries")
    return program


@pytest.fixture(params=["amd64", "arm64"])
def architecture(request) -> str:
    return request.param


@pytest.fixture(params=["empty", "debian11"])
def root(request, host, architecture) -> ForeignRoot:
    if architecture == "amd64":
        made = ForeignRoot(host, static_program(ZORVO))
    else:
        made = ForeignRoot(host, static_program(ZORVO_ARM64), emulator=QEMU_ARM64)
    if request.param == "debian11":
        made.base = debian11_root()
    else:
        made.write("/bin/echo", Path("/usr/bin/busybox").read_bytes(), mode=0o755)
    made.write("/etc/hosts", hosts_file({"127.0.0.1": [API_HOST]}))
    made.write("/etc/resolv.conf", "nameserver 127.0.0.1\n")
    made.write("/etc/localtime", Path(f"/usr/share/zoneinfo/{ZONE}").read_bytes())
    return made


def test_help(root):
    root.install()
    result = root.run("--help")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.startswith("这个工具能帮您快速完成 检查配置、配置账号、配置镜像等操作\n".encode())
    assert b'Use "zorvo-helper [command] --help"' in result.stdout


def test_help_under_locales_the_root_lacks(root):
    root.install()
    plain = root.run("--help")
    # Set for the program alone: the shells of the throwaway host would complain of them.
    locales = ["LANG=zh_CN.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_CTYPE=ja_JP.eucJP"]
    foreign = root.host.run(["/usr/bin/env", *locales, *root.command(["--help"])],
                            env=root.env())
    assert (foreign.returncode, foreign.stderr, foreign.stdout) == (0, b"", plain.stdout)


def test_check(root):
    root.install()
    result = root.run("check")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == "输出: Hello from shell!\n\n".encode()


def test_check_logs_in_the_roots_local_time(root):
    root.install()
    before = datetime.datetime.now(ZoneInfo(ZONE)).replace(microsecond=0, tzinfo=None)
    result = root.run("check", env=root.env(PATH="/nowhere"))
    after = datetime.datetime.now(ZoneInfo(ZONE)).replace(tzinfo=None)
    assert result.returncode == 1
    match = re.fullmatch(rb"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) exec: \"echo\": executable file "
                         rb"not found in \$PATH\n", result.stderr)
    assert match, result.stderr
    logged = datetime.datetime.strptime(match.group(1).decode(), "%Y/%m/%d %H:%M:%S")
    assert before <= logged <= after


def test_config_mirror_with_piped_answers(root):
    root.install()
    result = root.run("config:mirror", input="n\n")
    assert result.returncode == 0, result.stdout.decode()
    assert "配置完成".encode() in result.stdout
    written = json.loads(root.changed("/etc/docker/daemon.json"))
    assert written == {"registry-mirrors": [MIRROR]}


def trust_at(root, pki, location: str) -> dict[str, str]:
    """Puts the test CA where location says; gives the environment that names it."""
    ca = pki.trusted.cert.read_bytes()
    if location.startswith("/"):
        root.write(location, ca)
        return {}
    directory = "/opt/certificates"
    if location == "SSL_CERT_FILE":
        root.write(f"{directory}/bundle.pem", ca)
        return {"SSL_CERT_FILE": f"{directory}/bundle.pem"}
    if location == "SSL_CERT_DIR":
        return {"SSL_CERT_DIR": hashed(root, pki, directory)}
    assert location == "the directory /etc/ssl/certs"
    hashed(root, pki, "/etc/ssl/certs")
    return {}


def hashed(root, pki, directory: str) -> str:
    """The test CA under its subject hash in directory, as OpenSSL looks it up there."""
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(pki.trusted.cert)],
                            capture_output=True, text=True, check=True).stdout.strip()
    root.write(f"{directory}/{digest}.0", pki.trusted.cert.read_bytes())
    return directory


def sign_in(root, pki, routes: dict, env: dict[str, str], extra_setup: str = "") -> Dialogue:
    TokenServer(pki, routes).install(root.host, extra_setup=root.setup_script() + extra_setup)
    root.keep_changes()
    dialogue = Dialogue(root, env=root.env(**env))
    dialogue.sign_in("alice", "s3cret-Pa55")
    return dialogue


TOKEN = {TOKEN_PATH: {"json": {"token": "t0k"}, "gzip": True}}


@pytest.mark.parametrize(
    "location", [*BUNDLES, "SSL_CERT_FILE", "SSL_CERT_DIR", "the directory /etc/ssl/certs"])
def test_the_account_check_trusts_the_authorities_where_the_host_keeps_them(root, pki, location):
    dialogue = sign_in(root, pki, TOKEN, trust_at(root, pki, location))
    dialogue.expect(DOCKER_HUB_QUESTION)
    dialogue.child.sendcontrol("c")
    dialogue.finish()
    [request] = TokenServer.requests(root.host)
    assert (request["sni"], request["alpn"]) == (API_HOST, "http/1.1")


def test_the_account_is_written_into_the_root(root, pki):
    dialogue = sign_in(root, pki, TOKEN, trust_at(root, pki, BUNDLES[0]))
    dialogue.answer_registries("y", ["y"] * len(MIRRORS))
    screen, status = dialogue.finish()
    assert status == 0 and SUCCESS in screen, screen
    assert "docker.quelm.example" in json.loads(root.changed(CLIENT_FILE))["auths"]


def test_a_name_from_the_name_server_with_nss_modules_named_for_hosts(root, pki):
    # The host's NSS modules are never loaded (Debian 11's libnss_hesiod would abort a static
    # glibc): glibc's own files and dns back ends answer, files first.
    root.write("/etc/hosts", "127.0.0.1 localhost\n")
    root.write("/etc/nsswitch.conf",
               "passwd: files hesiod\n"
               "hosts: files mdns4_minimal [NOTFOUND=return] hesiod mdns dns\n")
    dialogue = sign_in(root, pki, TOKEN, trust_at(root, pki, BUNDLES[0]),
                       extra_setup=name_server.install(root.host, {API_HOST: "127.0.0.1"}))
    dialogue.expect(DOCKER_HUB_QUESTION)
    dialogue.child.sendcontrol("c")
    dialogue.finish()
    assert f"{API_HOST} 1" in (root.host.text(name_server.RECORD) or "").splitlines()
    assert len(TokenServer.requests(root.host)) == 1


def test_no_bundle_fails_the_check_and_writes_nothing(root, pki):
    dialogue = sign_in(root, pki, TOKEN, {})
    screen, status = dialogue.finish()
    assert status == 1
    assert screen.endswith(f'request failed: Get "{TOKEN_URL}": {NO_BUNDLE}\n'), screen
    assert root.changed(CLIENT_FILE) is None
    assert TokenServer.requests(root.host) == []


# What OpenSSL would read at start-up: its directory's openssl.cnf, or the file OPENSSL_CONF
# names. This one replaces the built-in algorithms by a provider that is not there, so a program
# that read it could make no TLS connection at all.
BROKEN_OPENSSL_CONFIGURATION = """config_diagnostics = 1
openssl_conf = settings

[settings]
providers = providers

[providers]
missing = missing_provider

[missing_provider]
activate = 1
"""


def test_the_hosts_openssl_configuration_is_not_read(root, pki):
    root.write("/usr/lib/ssl/openssl.cnf", BROKEN_OPENSSL_CONFIGURATION)
    root.write("/etc/ssl/openssl.cnf", BROKEN_OPENSSL_CONFIGURATION)
    env = {**trust_at(root, pki, BUNDLES[0]), "OPENSSL_CONF": "/etc/ssl/openssl.cnf"}
    dialogue = sign_in(root, pki, TOKEN, env)
    dialogue.expect(DOCKER_HUB_QUESTION)
    dialogue.child.sendcontrol("c")
    dialogue.finish()
