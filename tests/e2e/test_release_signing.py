"""A release's SHA256SUMS signed as release.sh signs it (scripts/sign-checksums.sh, with gpg or
with ssh-keygen), and checked with the README's own commands, run as written in a directory laid
out as dist/ is: the signature verifies with the release key, and fails for checksums that were
changed or a key that is not the release's. The keys are made for each test and thrown away."""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from throwaway_host import PROJECT_DIR

SIGN = PROJECT_DIR / "scripts" / "sign-checksums.sh"
# The name the README's allowed_signers line gives the release key.
PRINCIPAL = "zorvo-helper-release"


def readme_block(name: str) -> str:
    readme = (PROJECT_DIR / "README.md").read_text()
    found = re.search(rf"<!-- test: {name} -->\n```sh\n(.*?)\n```\n", readme, re.S)
    assert found, f"the README has no block {name}"
    return found.group(1)


@pytest.fixture
def release(tmp_path) -> Path:
    """A release directory: two programs, a package and their SHA256SUMS."""
    directory = tmp_path / "dist"
    directory.mkdir()
    files = {
        "zorvo-helper-linux-amd64": b"\x7fELF amd64\n",
        "zorvo-helper-linux-arm64": b"\x7fELF arm64\n",
        "zorvo-helper_1.1.1~dev.7.g0123456789ab_amd64.deb": b"!<arch>\n",
    }
    for name, data in files.items():
        (directory / name).write_bytes(data)
    (directory / "SHA256SUMS").write_text("".join(
        f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in sorted(files.items())
    ))
    return directory


def run(command: list[str] | str, cwd: Path, env: dict, input: str | None = None):
    shell = isinstance(command, str)
    args = ["bash", "-e", "-c", command] if shell else command
    return subprocess.run(args, cwd=cwd, env=env, input=input, capture_output=True, text=True)


# ---- gpg -----------------------------------------------------------------------------------


class Keyring:
    """A GnuPG home of its own; its agent is stopped when the test ends."""

    def __init__(self, home: Path):
        home.mkdir(mode=0o700)
        self.home = home
        self.env = {"PATH": os.environ["PATH"], "HOME": str(home), "GNUPGHOME": str(home),
                    "LC_ALL": "C"}

    def gpg(self, *args: str, input: str | None = None) -> subprocess.CompletedProcess:
        return run(["gpg", "--batch", *args], self.home, self.env, input=input)

    def new_key(self, name: str) -> str:
        made = self.gpg("--pinentry-mode", "loopback", "--passphrase", "", "--quick-generate-key",
                        f"{name} <release@example.org>", "ed25519", "sign", "never")
        assert made.returncode == 0, made.stderr
        listed = self.gpg("--with-colons", "--list-secret-keys", name).stdout
        return re.search(r"^fpr:+([0-9A-F]+):", listed, re.M).group(1)

    def stop(self) -> None:
        subprocess.run(["gpgconf", "--kill", "all"], env=self.env, capture_output=True)


@pytest.fixture
def keyrings():
    # gpg-agent's socket path must stay short: the keyrings live right under /tmp.
    made = []
    base = Path(tempfile.mkdtemp(prefix="zorvo-gpg-", dir="/tmp"))

    def keyring(name: str) -> Keyring:
        made.append(Keyring(base / name))
        return made[-1]

    yield keyring
    for ring in made:
        ring.stop()
    shutil.rmtree(base, ignore_errors=True)


def gpg_signed(release: Path, keyrings) -> tuple[Keyring, Keyring]:
    """SHA256SUMS signed by the releaser's key; a user's keyring that holds only its public
    half, as the user imports it."""
    releaser = keyrings("releaser")
    fingerprint = releaser.new_key("Zorvo Test Release")
    signed = run([str(SIGN), "--sign", fingerprint, str(release / "SHA256SUMS")], release,
                 releaser.env)
    assert signed.returncode == 0, signed.stderr
    public = releaser.gpg("--armor", "--export", fingerprint).stdout
    user = keyrings("user")
    assert user.gpg("--import", input=public).returncode == 0
    return releaser, user


def test_a_gpg_signature_verifies_with_the_readmes_commands(release, keyrings):
    _, user = gpg_signed(release, keyrings)
    assert (release / "SHA256SUMS.asc").read_text().startswith("-----BEGIN PGP SIGNATURE-----")
    checked = run(readme_block("verify-gpg"), release, user.env)
    assert checked.returncode == 0, checked.stderr
    assert "Good signature" in checked.stderr
    assert checked.stdout.count(": OK\n") == 3


def test_changed_checksums_fail_the_gpg_check(release, keyrings):
    _, user = gpg_signed(release, keyrings)
    sums = release / "SHA256SUMS"
    sums.write_text(sums.read_text().replace("zorvo-helper-linux-amd64", "zorvo-helper-linux-amd6"))
    checked = run(readme_block("verify-gpg"), release, user.env)
    assert checked.returncode != 0
    assert "BAD signature" in checked.stderr


def test_a_gpg_signature_of_another_key_fails_the_check(release, keyrings):
    _, user = gpg_signed(release, keyrings)
    other = keyrings("other")
    fingerprint = other.new_key("Someone Else")
    signed = run([str(SIGN), "--sign", fingerprint, str(release / "SHA256SUMS")], release,
                 other.env)
    assert signed.returncode == 0, signed.stderr
    checked = run(readme_block("verify-gpg"), release, user.env)
    assert checked.returncode != 0
    assert "No public key" in checked.stderr


# ---- ssh -----------------------------------------------------------------------------------


def ssh_key(directory: Path, name: str) -> Path:
    key = directory / name
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", str(key)],
                   check=True)
    return key


def ssh_signed(release: Path, tmp_path: Path, allowed: Path | None = None) -> Path:
    """SHA256SUMS signed with a new key, and the user's allowed_signers line for the key
    the user takes for the release's (by default that one)."""
    key = ssh_key(tmp_path, "release-key")
    env = {"PATH": os.environ["PATH"], "HOME": str(tmp_path)}
    signed = run([str(SIGN), "--ssh-sign", str(key), str(release / "SHA256SUMS")], release, env)
    assert signed.returncode == 0, signed.stderr
    trusted = allowed or key
    public = Path(f"{trusted}.pub").read_text().strip()
    (release / "allowed_signers").write_text(f"{PRINCIPAL} {public}\n")
    return key


def test_an_ssh_signature_verifies_with_the_readmes_commands(release, tmp_path):
    ssh_signed(release, tmp_path)
    assert (release / "SHA256SUMS.sig").read_text().startswith("-----BEGIN SSH SIGNATURE-----")
    checked = run(readme_block("verify-ssh"), release, {"PATH": os.environ["PATH"]})
    assert checked.returncode == 0, checked.stderr
    assert f'Good "file" signature for {PRINCIPAL}' in checked.stdout + checked.stderr
    assert checked.stdout.count(": OK\n") == 3


def test_changed_checksums_fail_the_ssh_check(release, tmp_path):
    ssh_signed(release, tmp_path)
    (release / "SHA256SUMS").write_text("0" * 64 + "  zorvo-helper-linux-amd64\n")
    checked = run(readme_block("verify-ssh"), release, {"PATH": os.environ["PATH"]})
    assert checked.returncode != 0
    assert ": OK" not in checked.stdout


def test_an_ssh_signature_of_another_key_fails_the_check(release, tmp_path):
    ssh_signed(release, tmp_path, allowed=ssh_key(tmp_path, "the-real-release-key"))
    checked = run(readme_block("verify-ssh"), release, {"PATH": os.environ["PATH"]})
    assert checked.returncode != 0


def test_signing_again_replaces_the_old_signature(release, tmp_path):
    key = ssh_signed(release, tmp_path)
    again = run([str(SIGN), "--ssh-sign", str(key), str(release / "SHA256SUMS")], release,
                {"PATH": os.environ["PATH"], "HOME": str(tmp_path)})
    assert again.returncode == 0, again.stderr
    assert (release / "SHA256SUMS.sig").read_text().startswith("-----BEGIN SSH SIGNATURE-----")
    assert run(readme_block("verify-ssh"), release, {"PATH": os.environ["PATH"]}).returncode == 0


# ---- a key that cannot sign ----------------------------------------------------------------


@pytest.mark.parametrize("signer, key", [("--sign", "0000000000000000DEADBEEF"),
                                         ("--ssh-sign", "/nonexistent/release-key")])
def test_a_key_that_cannot_sign_stops_release_sh_before_it_builds(tmp_path, keyrings, signer,
                                                                  key):
    """release.sh checks the key before it builds anything or touches dist/."""
    checkout = tmp_path / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    shutil.copy(PROJECT_DIR / "release.sh", checkout)
    for script in ("ensure-packages.sh", "sign-checksums.sh"):
        shutil.copy(PROJECT_DIR / "scripts" / script, checkout / "scripts")
    (checkout / "dist").mkdir()
    (checkout / "dist" / "SHA256SUMS").write_text("the last release's\n")
    ring = keyrings("empty")
    result = run([str(checkout / "release.sh"), signer, key], checkout, ring.env)
    assert result.returncode == 1, result.stdout + result.stderr
    assert key in result.stderr
    # Nothing was configured or built, and dist/ is as it was.
    assert sorted(p.name for p in checkout.iterdir()) == ["dist", "release.sh", "scripts"]
    assert (checkout / "dist" / "SHA256SUMS").read_text() == "the last release's\n"


@pytest.mark.parametrize("args",
                         [["--sign"], ["--ssh-sign", ""], ["--sign", "A", "--ssh-sign", "B"]])
def test_release_sh_refuses_a_signing_option_without_its_key(tmp_path, args):
    result = run([str(PROJECT_DIR / "release.sh"), *args], tmp_path,
                 {"PATH": os.environ["PATH"]})
    assert result.returncode == 2
    assert result.stderr.startswith("usage: ./release.sh [--sign KEYID | --ssh-sign KEYFILE]")
