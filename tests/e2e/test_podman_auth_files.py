"""Podman 5.4 (Debian 13) and 5.8 (sid) pull through the role's drop-in as the account once the
account is where Podman looks first: an entry of an old password for the mirror host in root's
/run/containers/0/auth.json, which Podman reads before anything else, is given the account, the
persistent ~/.config/containers/auth.json gets it merged with its other entries, and an auth file
named by REGISTRY_AUTH_FILE works too. A rootless user gets it by the README's step, run as
that user by the root's own ansible-core (skopeo stands in for rootless Podman, which a chroot
cannot run; both read the files through the same library)."""

from __future__ import annotations

import base64
import json
import shlex

import pytest

from debian_roots import DEBIAN13, DEBIAN_SID
from docker_root_peer import PASSWORD, USER, DockerRootHost
from root_role import CHECKOUT, INVENTORY, OUT, outcome, played, role_script, warnings, \
    write_checkout
from throwaway_host import FAKE_BIN

TASK = "zorvo_helper : Put the account into Podman's auth.json"
RUNTIME_FILE = "/run/containers/0/auth.json"
PERSISTENT = "/root/.config/containers/auth.json"
ALICE = "/home/alice"
ALICE_FILE = ALICE + "/.config/containers/auth.json"
ALICE_RUNTIME = "/run/user/1000"


def auth(user: str, password: str) -> str:
    return base64.b64encode(f"{user}:{password}".encode()).decode()


STALE = {"auths": {"docker.quelm.example": {"auth": auth(USER, "an old password")}}}
THEIRS = {"auths": {"other.example": {"auth": auth("someone", "else")},
                    "docker.quelm.example/library": {"auth": auth(USER, "older still")}}}
# Podman without systemd: its own storage, events in a file.
STORAGE = ('[storage]\ndriver = "vfs"\nrunroot = "/run/containers/storage"\n'
           'graphroot = "/var/lib/containers/storage"\n')
ALICE_STORAGE = ('[storage]\ndriver = "vfs"\nrunroot = "/run/user/1000/containers"\n'
                 'graphroot = "/home/alice/.local/share/containers/storage"\n')
CONTAINERS = '[engine]\nevents_logger = "file"\ncgroup_manager = "cgroupfs"\n'
# The account step alone, as the README gives it for a rootless user.
PODMAN_ACCOUNT = """\
- name: The account for a rootless Podman user
  hosts: docker_hosts
  tasks:
    - name: Put the account where Podman looks first
      ansible.builtin.include_role:
        name: zorvo_helper
        tasks_from: podman_account
"""
PLAY = CHECKOUT + "/contrib/ansible/podman-account.yml"
SYSTEMCTL = "#!/bin/bash\n[ \"$1\" = is-active ] && { shift; for u; do echo inactive; done; }\nexit 0\n"

STORY = role_script() + f"""\
# /run is the host's own tmpfs: what `podman login` left there of an old password.
install -d -m 0700 /run/containers/0
echo {shlex.quote(json.dumps(STALE))} >{RUNTIME_FILE}
chmod 0600 {RUNTIME_FILE}
useradd --uid 1000 --create-home alice
install -d -o alice -m 0700 {ALICE_RUNTIME}
install -d -o alice {ALICE}/.config {ALICE}/.config/containers
printf '{ALICE_STORAGE}' >{ALICE}/.config/containers/storage.conf
chown -R alice {ALICE}/.config
pull() {{ podman pull --quiet "$@" >>{OUT}/pulls.txt 2>&1; echo "$? $*" >>{OUT}/pulls.txt; }}
pull docker.io/library/alpha:1
play dropin --tags podman
pull docker.io/library/alpha:1
playbook account {PLAY} -e @{CHECKOUT}/account.yml
cp {RUNTIME_FILE} {OUT}/runtime.json
cp {PERSISTENT} {OUT}/persistent.json
stat -c %a {PERSISTENT} >{OUT}/persistent.mode
pull docker.io/library/alpha:1
REGISTRY_AUTH_FILE={PERSISTENT} pull ghcr.io/owner/beta:1
playbook again {PLAY} -e @{CHECKOUT}/account.yml
as_alice() {{
  setpriv --reuid=1000 --regid=1000 --init-groups env HOME={ALICE} USER=alice \\
    XDG_RUNTIME_DIR={ALICE_RUNTIME} PATH="$PATH" "$@"
}}
# Rootless Podman cannot run here (the kernel makes no user namespace in a chroot); skopeo reads
# the same registries.conf drop-ins and auth files through the same library, as the user.
as_alice skopeo inspect --raw docker://docker.io/library/alpha:1 >{OUT}/alice-before.txt 2>&1
printf '\n%s\n' $? >>{OUT}/alice-before.txt
ALICE_OUT={OUT}/alice.log
as_alice ansible-playbook -i {INVENTORY} -e @{CHECKOUT}/account.yml {PLAY} >$ALICE_OUT 2>&1
echo $? >{OUT}/alice.rc
as_alice skopeo inspect --raw docker://docker.io/library/alpha:1 >{OUT}/alice-after.txt 2>&1
printf '\n%s\n' $? >>{OUT}/alice-after.txt
"""


@pytest.mark.parametrize("recipe", [DEBIAN13, DEBIAN_SID], ids=lambda r: r.name)
def test_podman_pulls_as_the_account_over_a_stale_auth_json_entry(host, pki, tmp_path, recipe):
    peer = DockerRootHost(host, pki, recipe)
    root = peer.root
    root.write(f"{FAKE_BIN}/systemctl", SYSTEMCTL, mode=0o755)
    root.write("/etc/containers/storage.conf", STORAGE)
    root.write("/etc/containers/containers.conf", CONTAINERS)
    root.write(PERSISTENT, json.dumps(THEIRS), mode=0o644)
    write_checkout(root.write, tmp_path, "zorvo_helper_runtimes: [podman]\n", 0o644)
    # The account only for the account step's plays: the main play has none, as the program's
    # sign-in needs the service itself.
    root.write(f"{CHECKOUT}/account.yml", f"zorvo_helper_account: {USER}\n"
               f"zorvo_helper_password: {json.dumps(PASSWORD)}\n", mode=0o644)
    root.write(PLAY, PODMAN_ACCOUNT)
    peer.install(start_daemon=False)
    result = peer.run(STORY, timeout=1200)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()

    def read(path: str) -> bytes:
        data = root.changed(path)
        assert data is not None, path
        return data

    plays = {name: played(read, name) for name in ("dropin", "account", "again")}
    for name, (play, rc) in plays.items():
        assert rc == 0, (name, play.output)
        assert warnings(play) == [], (name, play.output)
        assert PASSWORD not in play.output and auth(USER, PASSWORD) not in play.output, name
    assert outcome(plays["account"][0], TASK) == "changed"
    assert outcome(plays["again"][0], TASK) == "ok"

    pulls = read(f"{OUT}/pulls.txt").decode().splitlines()
    codes = [line.split(" ", 1) for line in pulls if line[:1].isdigit() and " " in line
             and line.split(" ", 1)[1].startswith(("docker.io", "ghcr.io"))]
    # Without the drop-in the upstream is asked, which this network lacks; with it the mirror,
    # which refuses the stale entry; with the account where Podman looks first, served.
    assert [c for c, _ in codes] == ["125", "125", "0", "0"], pulls
    served = peer.requests()
    assert ("docker.quelm.example", "library/alpha", 401, USER) in served, served
    assert ("docker.quelm.example", "library/alpha", 200, USER) in served, served
    assert ("ghcr.quelm.example", "owner/beta", 200, USER) in served, served

    # The runtime file's entry has the account; the persistent one keeps the others' entries.
    account = {"auth": auth(USER, PASSWORD)}
    assert json.loads(read(f"{OUT}/runtime.json")) == {"auths": {"docker.quelm.example": account}}
    persistent = json.loads(read(f"{OUT}/persistent.json"))["auths"]
    assert persistent["other.example"] == THEIRS["auths"]["other.example"]
    assert persistent["docker.quelm.example/library"] == account
    assert persistent["docker.quelm.example"] == persistent["ghcr.quelm.example"] == account
    assert read(f"{OUT}/persistent.mode") == b"600\n"

    # A rootless user: refused before the step (no credentials of theirs), served after it.
    before = read(f"{OUT}/alice-before.txt").decode()
    assert not before.endswith("\n0\n") and "authentication required" in before, before
    assert ("docker.quelm.example", "library/alpha", 401, "") in peer.requests()
    alice, rc = played(read, "alice")
    assert rc == 0 and warnings(alice) == [], alice.output
    after = read(f"{OUT}/alice-after.txt").decode()
    assert after.endswith("\n0\n"), after
    assert json.loads(read(ALICE_FILE))["auths"]["docker.quelm.example"] == account
    alices = root.changed_stat(ALICE_FILE)
    assert alices.st_uid == 1000 and alices.st_mode & 0o777 == 0o600
