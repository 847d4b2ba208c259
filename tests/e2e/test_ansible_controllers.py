"""The role under each controller users run: ansible-core 2.14 (Debian 12, the machine's), 2.19
(Debian 13) and 2.22 (sid), on a k3s node: every handler condition a boolean, so the node is
restarted by the handler after its registries.yaml changed, and not when zorvo_helper_restart is
given as the text false; a text where a list is wanted refused before anything changes; check
mode, a run, a second run with no change and absent, with no warning of Ansible's."""

from __future__ import annotations

import json

import pytest
import yaml

from debian_roots import DEBIAN13, DEBIAN_SID, PeerRoot
from root_role import OUT, outcome, played, role_script, warnings, write_checkout
from throwaway_host import FAKE_BIN, SYSTEM_PATH

TASK = "zorvo_helper : Put the Quelm mirrors into k3s's or RKE2's registries.yaml"
HANDLER = "zorvo_helper : Restart k3s"
K3S_FILE = "/etc/rancher/k3s/registries.yaml"
ACCOUNT = "fleet-admin"
PASSWORD = "pa ss:w\"rd"

# The node's systemd: k3s is the active unit; every call is kept.
SYSTEMCTL = f"""#!/bin/bash
echo "$*" >>{OUT}/systemctl.log
case "$1" in
  is-active) shift; for unit; do [ "$unit" = k3s ] && echo active || echo inactive; done ;;
  show) echo "Id=$2.service"; echo "LoadState=loaded"; echo "ActiveState=active" ;;
esac
exit 0
"""

STORY = role_script() + f"""\
mkdir -p /etc/rancher/k3s
play refused -e zorvo_helper_runtimes=podman
ls /etc/rancher/k3s >{OUT}/refused.files
play check --check --diff
ls /etc/rancher/k3s >{OUT}/check.files
play first --diff
cp {K3S_FILE} {OUT}/first.yaml
stat -c %a {K3S_FILE} >{OUT}/first.mode
play second
play unrestarted -e zorvo_helper_state=absent -e zorvo_helper_restart=false
play again
play absent -e zorvo_helper_state=absent
ls /etc/rancher/k3s >{OUT}/absent.files
"""

CONTROLLERS = {"2.14": None, "2.19": DEBIAN13, "2.22": DEBIAN_SID}


@pytest.mark.parametrize("version", CONTROLLERS, ids=lambda v: f"ansible-core {v}")
def test_the_handlers_and_the_checks_hold_on_every_controller(host, tmp_path, version):
    recipe = CONTROLLERS[version]
    host_vars = (f"zorvo_helper_runtimes: [k3s]\nzorvo_helper_account: {ACCOUNT}\n"
                 f"zorvo_helper_password: {json.dumps(PASSWORD)}\n")
    if recipe is None:
        write_checkout(host.write, tmp_path, host_vars)
        host.write(f"{FAKE_BIN}/systemctl", SYSTEMCTL, mode=0o755)
        result = host.run(["/bin/bash", "-c", STORY], timeout=900)

        def read(path: str) -> bytes | None:
            return host.read(path)
    else:
        root = PeerRoot(host, recipe)
        write_checkout(root.write, tmp_path, host_vars)
        root.write(f"{FAKE_BIN}/systemctl", SYSTEMCTL, mode=0o755)
        root.install()
        result = root.run(STORY, env=root.env(PATH=f"{FAKE_BIN}:{SYSTEM_PATH}"), timeout=900)
        read = root.changed
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()
    said = read(f"{OUT}/first.log").decode()
    assert f"ansible-playbook [core {version}." in said, said[:300]

    plays = {name: played(read, name)
             for name in ("refused", "check", "first", "second", "unrestarted", "again", "absent")}
    for name, (play, rc) in plays.items():
        assert warnings(play) == [], (name, play.output)
        assert PASSWORD not in play.output, name

    # A text for a list: refused by the role's first checks, nothing written.
    refused, rc = plays["refused"]
    assert rc != 0 and "zorvo_helper_runtimes and zorvo_helper_runtime_credential_hosts must be" \
        " lists" in refused.output, refused.output
    assert TASK not in refused.tasks
    assert read(f"{OUT}/refused.files") == b""

    check, rc = plays["check"]
    assert rc == 0 and outcome(check, TASK) == "changed", check.output
    assert read(f"{OUT}/check.files") == b""

    first, rc = plays["first"]
    assert rc == 0 and outcome(first, TASK) == "changed", first.output
    assert outcome(first, HANDLER) == "changed", first.output
    written = yaml.safe_load(read(f"{OUT}/first.yaml"))
    assert written["configs"]["docker.quelm.example"]["auth"] == {
        "username": ACCOUNT, "password": PASSWORD}
    assert read(f"{OUT}/first.mode") == b"600\n"

    second, rc = plays["second"]
    assert rc == 0 and second.recap["node"]["changed"] == 0, second.output

    unrestarted, rc = plays["unrestarted"]
    assert rc == 0 and outcome(unrestarted, TASK) == "changed", unrestarted.output
    assert outcome(unrestarted, HANDLER) in (None, "skipping"), unrestarted.output
    assert "k3s reads /etc/rancher/k3s/registries.yaml only when it starts: it is not " \
        "restarted, as zorvo_helper_restart is false" in unrestarted.output

    for name in ("again", "absent"):
        play, rc = plays[name]
        assert rc == 0 and outcome(play, TASK) == "changed", play.output
        assert outcome(play, HANDLER) == "changed", play.output
    # Nothing else was in it: the file is gone, its backups stay.
    assert "registries.yaml" not in read(f"{OUT}/absent.files").decode().splitlines()
    restarts = [c for c in read(f"{OUT}/systemctl.log").decode().splitlines()
                if c.startswith("restart")]
    assert restarts == ["restart k3s"] * 3, restarts
