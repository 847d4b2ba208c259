"""What the dialogue writes is accepted by real registry tooling: a registry with basic auth
over TLS under a mirror host name, and skopeo, which reads the Docker client's config.json
(~/.docker/config.json) from its default places as the Docker client does."""

from account_dialogue import Dialogue
from registry_peer import REGISTRY_ADDRESS, Registry
from token_server import TOKEN_PATH, TokenServer

ACCOUNT = "registry-user"
PASSWORD = "Pa55 w0rd:!"
MIRROR = "ghcr.quelm.example"
IMAGE = f"docker://{MIRROR}/nope/nope:latest"


def inspect(host):
    return host.run(["skopeo", "inspect", "--retry-times", "0", IMAGE])


def test_the_written_entry_gets_a_registry_client_past_authentication(host, pki):
    registry = Registry(pki, MIRROR, ACCOUNT, PASSWORD)
    start_registry = registry.install(host)
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}}}, addresses=("127.0.0.1",)).install(
        host, extra_setup=start_registry, extra_hosts={REGISTRY_ADDRESS: [MIRROR]}
    )

    # Without an entry the registry refuses the client.
    before = inspect(host)
    assert before.returncode != 0
    assert b"unauthorized" in before.stderr or b"authentication required" in before.stderr, (
        before.stderr
    )

    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    dialogue.answer_registries("n", ["y"] + ["n"] * 6)
    _, status = dialogue.finish()
    assert status == 0

    # With it the client is let in and learns that the image is unknown.
    after = inspect(host)
    assert after.returncode != 0
    assert b"manifest unknown" in after.stderr, after.stderr
    assert b"unauthorized" not in after.stderr
