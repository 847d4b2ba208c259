"""containerd 1.7.24 (Debian 13) and 2.1.9 (sid) set up by the role, run by the ansible-core of
the same root (2.19, 2.22): the account only in the header table of the role's hosts.toml files,
pulls through the mirror as the account by CRI and by `ctr` without `--user`, no deprecation of
the role's, the registry.configs entries of an earlier version of the role taken out, absent
giving containerd's own config.toml back byte for byte; a restart that fails puts the old file
back and fails the host, and the next run mends it; the facts module probes with containerd's
credentials. No warning of Ansible's in any play."""

from __future__ import annotations

import base64
import json

import pytest

import containerd_peer
from debian_roots import DEBIAN13, DEBIAN_SID
from docker_root_peer import PASSWORD, RECORD, USER, DockerRootHost
from root_role import OUT, outcome, played, role_script, warnings, write_checkout
from throwaway_host import FAKE_BIN

TASK = "zorvo_helper : Put the Quelm mirrors into containerd's hosts.toml files"
HANDLER = "zorvo_helper : Restart containerd"
STALE = "zorvo_helper : Restart containerd when it runs with an older config.toml"
CONFIG = "/etc/containerd/config.toml"
HOSTS_DIR = "/etc/containerd/certs.d"
UNIT_FAILED = "/run/containerd-unit-failed"
TABLE = {DEBIAN13.name: 'plugins."io.containerd.grpc.v1.cri".registry',
         DEBIAN_SID.name: "plugins.'io.containerd.cri.v1.images'.registry"}

# The root's systemd: containerd's unit active while its process lives, failed after a start that
# did not come through; its restart done for real. Every call is kept.
SYSTEMCTL = f"""#!/bin/bash
echo "$*" >>{OUT}/systemctl.log
alive() {{ [ -s /run/containerd-test.pid ] && kill -0 "$(cat /run/containerd-test.pid)" 2>/dev/null; }}
case "$1" in
  is-active) shift
    for unit; do
      if [ "$unit" != containerd ]; then echo inactive
      elif alive; then echo active
      elif [ -e {UNIT_FAILED} ]; then echo failed
      else echo inactive; fi
    done ;;
  restart)
    [ "$2" = containerd ] || exit 0
    if {containerd_peer.CONTROL} restart; then rm -f {UNIT_FAILED}; exit 0; fi
    touch {UNIT_FAILED}
    echo "Job for containerd.service failed because the control process exited with error code." >&2
    exit 1 ;;
esac
exit 0
"""


def earlier_account(table: str) -> str:
    """The account as earlier versions of the role wrote it into config.toml."""
    return (f'\n[{table}.configs."docker.quelm.example".auth]\n'
            f'  username = "{USER}"\n  password = "{PASSWORD}"\n')


def story(table: str) -> str:
    snap = f"snap() {{ cp -a /etc/containerd {OUT}/$1; }}\n"
    control = containerd_peer.CONTROL
    return role_script() + snap + f"""\
containerd config default >{OUT}/original.toml
stat -c %a {CONFIG} >{OUT}/original.mode
cat {OUT}/original.toml >{CONFIG}
cat >>{CONFIG} <<'EOF'
{earlier_account(table)}EOF
{control} start
ctr deprecations list >{OUT}/deprecations-before.txt 2>&1
snap fresh
play check --check --diff
snap checked
play first --diff
snap first
ctr deprecations list >{OUT}/deprecations-after.txt 2>&1
python3 {containerd_peer.CRI_PULL} docker.io/library/alpha:1 >{OUT}/cri.txt 2>&1
echo $? >>{OUT}/cri.txt
ctr images pull --hosts-dir {HOSTS_DIR} ghcr.io/owner/beta:1 >{OUT}/ctr.txt 2>&1
echo $? >>{OUT}/ctr.txt
facts facts runtimes=containerd timeout=10
play second
snap second
# containerd does not come up with the file absent writes: the role's file is put back.
echo 1 >{containerd_peer.FAIL_STARTS}
play failing -e zorvo_helper_state=absent
snap failing
play mended -e zorvo_helper_state=absent
snap mended
stat -c %a {CONFIG} >{OUT}/mended.mode
# Nor with the one present writes, nor with the old one put back: left stopped.
echo 2 >{containerd_peer.FAIL_STARTS}
play stopped
snap stopped
play restarted
# A containerd stopped by a restart that failed, its file the role's already.
{control} stop
touch {UNIT_FAILED}
play left
sleep 3
play unrestarted -e zorvo_helper_state=absent -e zorvo_helper_restart=false
play last -e zorvo_helper_state=absent
snap last
stat -c %a {CONFIG} >{OUT}/last.mode
"""


def header_of(user: str, password: str) -> str:
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


@pytest.mark.parametrize("recipe", [DEBIAN13, DEBIAN_SID], ids=lambda r: r.name)
def test_containerd_of_today_gets_the_account_in_hosts_toml_and_converges(
        host, pki, tmp_path, recipe):
    peer = DockerRootHost(host, pki, recipe)
    root = peer.root
    root.write(containerd_peer.CONTROL,
               containerd_peer.control_script(f"--config {CONFIG}"), mode=0o755)
    root.write(containerd_peer.CRI_PULL, containerd_peer.CRI_CLIENT)
    root.write(f"{FAKE_BIN}/systemctl", SYSTEMCTL, mode=0o755)
    write_checkout(root.write, tmp_path, (
        f"zorvo_helper_runtimes: [containerd]\nzorvo_helper_account: {USER}\n"
        f"zorvo_helper_password: {json.dumps(PASSWORD)}\n"))
    peer.install(start_daemon=False)  # no dockerd: containerd is the runtime here
    result = peer.run(story(TABLE[recipe.name]), timeout=1500)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()

    def read(path: str) -> bytes:
        data = root.changed(path)
        assert data is not None, path
        return data

    def text(path: str) -> str:
        return read(path).decode()

    original = text(f"{OUT}/original.toml")
    plays = {name: played(read, name) for name in (
        "check", "first", "second", "failing", "mended", "stopped", "restarted", "left",
        "unrestarted", "last")}
    encoded = header_of(USER, PASSWORD).split()[1]
    for name, (play, _) in plays.items():
        assert warnings(play) == [], (name, play.output)
        assert PASSWORD not in play.output and encoded not in play.output, name
    assert "<redacted>" in plays["check"][0].output

    check, first = plays["check"][0], plays["first"][0]
    assert plays["check"][1] == 0 and outcome(check, TASK) == "changed", check.output
    assert text(f"{OUT}/checked/config.toml") == text(f"{OUT}/fresh/config.toml")
    assert plays["first"][1] == 0 and outcome(first, TASK) == "changed", first.output
    assert outcome(first, HANDLER) == "changed", first.output

    # config.toml: containerd's own file with config_path, the earlier account taken out.
    config = text(f"{OUT}/first/config.toml")
    assert USER not in config and PASSWORD not in config and ".auth]" not in config
    assert 'config_path = "/etc/containerd/certs.d"' in config
    assert "registry.configs (docker.quelm.example)" in first.output
    # The account in the header table of the role's own hosts.toml, 0600.
    docker_hosts = text(f"{OUT}/first/certs.d/docker.io/hosts.toml")
    assert f'Authorization = "{header_of(USER, PASSWORD)}"' in docker_hosts
    assert root.changed_stat(f"{OUT}/first/certs.d/docker.io/hosts.toml").st_mode & 0o777 == 0o600
    # No deprecation of the role's is left; the earlier entries had one.
    assert "registry" in text(f"{OUT}/deprecations-before.txt").lower()
    after = text(f"{OUT}/deprecations-after.txt")
    assert "registry" not in after.lower() and "auth" not in after.lower(), after

    # CRI and ctr without --user: both served by the mirror as the account.
    assert text(f"{OUT}/cri.txt").endswith("\n0\n"), text(f"{OUT}/cri.txt")
    assert text(f"{OUT}/ctr.txt").endswith("\n0\n"), text(f"{OUT}/ctr.txt")
    served = peer.requests()
    assert ("docker.quelm.example", "library/alpha", 200, USER) in served, served
    assert ("ghcr.quelm.example", "owner/beta", 200, USER) in served, served

    # The facts: containerd's credential keys, and the probe sent containerd's account.
    facts = json.loads(text(f"{OUT}/facts.log").split(" => ", 1)[1])
    [containerd] = facts["runtimes"]
    assert containerd["runtime"] == "containerd" and containerd["problem"] is None
    assert set(containerd["credential_keys"]) >= {"docker.quelm.example", "ghcr.quelm.example"}
    probes = {p["host"]: p for p in facts["probes"]}
    assert probes["docker.quelm.example"]["outcome"] == "ok", probes
    assert probes["docker.quelm.example"]["credentials_of"] == "containerd"
    v2 = [json.loads(line) for line in (host.text(RECORD) or "").splitlines()]
    assert any(r["path"] == "/v2/" and r["user"] == USER for r in v2), v2

    second = plays["second"][0]
    assert plays["second"][1] == 0 and second.recap["node"]["changed"] == 0, second.output
    assert text(f"{OUT}/second/config.toml") == config

    # A restart that fails: the role's file back, the host failed with both outcomes.
    failing, rc = plays["failing"]
    assert rc != 0 and outcome(failing, HANDLER) == "fatal", failing.output
    assert "was put back as it was before this run" in failing.output
    assert "containerd restarted with it" in failing.output
    assert text(f"{OUT}/failing/config.toml") == config
    mended, rc = plays["mended"]
    assert rc == 0 and outcome(mended, HANDLER) == "changed", mended.output
    # absent gives containerd's own file back, byte for byte, its mode too.
    assert text(f"{OUT}/mended/config.toml") == original
    assert text(f"{OUT}/mended.mode") == text(f"{OUT}/original.mode")
    assert root.changed(f"{OUT}/mended/certs.d/docker.io/hosts.toml") is None

    # Neither file starts it: the old one back, the host failed, containerd stopped.
    stopped, rc = plays["stopped"]
    assert rc != 0 and "restarted with it too" in stopped.output, stopped.output
    assert text(f"{OUT}/stopped/config.toml") == original
    restarted, rc = plays["restarted"]
    assert rc == 0 and outcome(restarted, HANDLER) == "changed", restarted.output

    # Left stopped with the role's file: its failed unit tells, and it is started again.
    left, rc = plays["left"]
    assert rc == 0 and outcome(left, TASK) == "ok", left.output
    assert outcome(left, STALE) == "changed" and outcome(left, HANDLER) == "changed", left.output
    assert "its unit is failed" in left.output

    # zorvo_helper_restart given as text: obeyed, and the notice says so.
    unrestarted, rc = plays["unrestarted"]
    assert rc == 0 and outcome(unrestarted, TASK) == "changed", unrestarted.output
    assert outcome(unrestarted, HANDLER) in (None, "skipping"), unrestarted.output
    assert "it is not restarted, as zorvo_helper_restart is false" in unrestarted.output
    last, rc = plays["last"]
    assert rc == 0 and outcome(last, STALE) == "changed", last.output
    assert text(f"{OUT}/last/config.toml") == original
    assert text(f"{OUT}/last.mode") == text(f"{OUT}/original.mode")

    calls = text(f"{OUT}/systemctl.log").splitlines()
    # first 1, failing 2, mended 1, stopped 2, restarted 1, left 1, last 1
    assert calls.count("restart containerd") == 9, calls
