"""What the end-to-end tests of the Ansible role share: the controller's own Ansible set-up
for a fleet of throwaway hosts (ansible.cfg, inventory, vault, a home of its own), a play's
outcome per task and host, the release directory the role installs from, and the role's
modules run on one host as one machine runs them."""

from __future__ import annotations

import base64
import hashlib
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

from ssh_fleet import Fleet
from throwaway_host import PROJECT_DIR, SYSTEM_PATH, ZORVO


ROLE = PROJECT_DIR / "contrib" / "ansible" / "roles" / "zorvo_helper"
PLAYBOOK = PROJECT_DIR / "contrib" / "ansible" / "site.yml"
PROGRAM = "/usr/local/bin/zorvo-helper"
BINARY = "zorvo-helper-linux-amd64"  # ansible_architecture x86_64, the machine's
PEXPECT = "/usr/lib/python3/dist-packages/pexpect"
CLIENT_FILE = "/root/.docker/config.json"

A = "https://a.example"
BROKEN = '{\n  "registry-mirrors": ["https://a.example"],\n}\n'
ACCOUNT = "fleet-admin"
PASSWORD = "Vault-kept s3cret;pw"
AUTH = base64.b64encode(f"{ACCOUNT}:{PASSWORD}".encode()).decode()


def write_dist(directory: Path, sums_for: bytes | None = None) -> Path:
    """A release directory as release.sh makes it, from the program under test: the binary and
    SHA256SUMS in sha256sum's form. sums_for lists another content's checksum instead."""
    directory.mkdir()
    shutil.copy(ZORVO, directory / BINARY)
    listed = hashlib.sha256(sums_for if sums_for is not None else ZORVO.read_bytes()).hexdigest()
    (directory / "SHA256SUMS").write_text(f"{listed}  {BINARY}\n")
    return directory


@dataclass
class Play:
    output: str
    log: str
    recap: dict[str, dict[str, int]]
    tasks: dict[str, dict[str, str]]


def parse(output: str) -> tuple[dict, dict]:
    """The recap counts per host, and each task's outcome per host."""
    recap = {
        m.group(1): {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
        for m in re.finditer(r"^(\S+)\s+: (ok=.*)$", output, re.MULTILINE)
    }
    tasks: dict[str, dict[str, str]] = {}
    current = None
    for line in output.splitlines():
        if m := re.match(r"(?:TASK|RUNNING HANDLER) \[(.*)\] \*+$", line):
            current = tasks.setdefault(m.group(1), {})
            continue
        outcome = re.match(r"(ok|changed|fatal|skipping): \[([^\]]+)\]", line)
        if current is not None and outcome:
            current[outcome.group(2)] = outcome.group(1)
    return recap, tasks


def controller_environment(directory: Path) -> dict[str, str]:
    """The environment an ansible-playbook of the tests (and of the fleet bench) runs in: the
    system's PATH, and its home, configuration and temporary files all in directory."""
    return {
        "PATH": SYSTEM_PATH,
        "LANG": "C.UTF-8",
        "HOME": str(directory / "home"),
        "ANSIBLE_CONFIG": str(directory / "ansible.cfg"),
        "ANSIBLE_HOME": str(directory / "ansible-home"),
        "ANSIBLE_LOCAL_TEMP": str(directory / "ansible-local"),
        "ANSIBLE_NOCOLOR": "1",
    }


class Controller:
    """The test's own Ansible set-up: ansible.cfg, inventory, host variables, a vault password
    file and a home directory of its own, so nothing of the machine's ~/.ansible or ~/.ssh is
    read."""

    def __init__(self, fleet: Fleet, directory: Path, dist: Path):
        self.fleet = fleet
        self.dir = directory
        self.log = directory / "ansible.log"
        (directory / "home").mkdir(parents=True)
        inventory = directory / "inventory"
        self.host_vars = inventory / "host_vars"
        self.host_vars.mkdir(parents=True)
        (inventory / "hosts").write_text(
            "[docker_hosts]\n"
            + "".join(f"{h.name} ansible_host={h.address}\n" for h in fleet.hosts)
            + "\n[docker_hosts:vars]\nansible_user=root\n"
            # The hosts have no sudo; the session is root's already.
            + "ansible_become=false\n"
            + f"zorvo_helper_dist_dir={dist}\n"
        )
        self.vault_password = directory / "vault-password"
        self.vault_password.write_text("test vault password\n")
        (directory / "ansible.cfg").write_text(
            "[defaults]\n"
            f"inventory = {inventory}\n"
            "host_key_checking = True\n"
            f"private_key_file = {fleet.client_key}\n"
            "interpreter_python = /usr/bin/python3\n"
            "forks = 10\n"
            "retry_files_enabled = False\n"
            "[ssh_connection]\n"
            "pipelining = True\n"
            f"ssh_args = -F /dev/null -o UserKnownHostsFile={fleet.known_hosts}"
            " -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes"
            " -o IdentitiesOnly=yes -o ControlMaster=no\n"
        )

    def env(self) -> dict[str, str]:
        return {**controller_environment(self.dir), "ANSIBLE_LOG_PATH": str(self.log)}

    def give_account(self, name: str, more_vars: str = "") -> None:
        """The host's account in its host variables, the password kept by Ansible Vault."""
        result = subprocess.run(
            ["ansible-vault", "encrypt_string", "--vault-password-file", str(self.vault_password),
             "--name", "zorvo_helper_password", PASSWORD],
            env=self.env(), capture_output=True, check=True,
        )
        (self.host_vars / f"{name}.yml").write_text(
            f"zorvo_helper_account: {ACCOUNT}\n" + result.stdout.decode() + "\n" + more_vars
        )

    def play(self, *extra: str, playbook: Path = PLAYBOOK, **env: str) -> Play:
        """Runs the playbook (the checkout's site.yml unless told) with more of Ansible's
        environment, if given."""
        start = self.log.stat().st_size if self.log.exists() else 0
        # -vvv shows every module's arguments, where an unguarded password would be.
        result = self.fleet.run(
            ["ansible-playbook", "-vvv", "--vault-password-file", str(self.vault_password),
             *extra, str(playbook)],
            env=dict(self.env(), **env), cwd=self.dir,
        )
        output = result.stdout.decode() + result.stderr.decode()
        recap, tasks = parse(output)
        assert set(recap) == {h.name for h in self.fleet.hosts}, output
        log = self.log.read_bytes()[start:].decode()
        return Play(output, log, recap, tasks)


def assert_no_secret(play: Play) -> None:
    assert play.log
    for secret in (PASSWORD, AUTH):
        assert secret not in play.output
        assert secret not in play.log


# A script's first line: the role's module_utils (the directory, its first argument) imported as
# Ansible's modules import them, zorvo_helper_docker as d.
ROLE_IMPORT = ("import sys; import ansible.module_utils as u; u.__path__.append(sys.argv[1]); "
               "from ansible.module_utils import zorvo_helper_docker as d")


def role_docker_module():
    """The role's module_utils/zorvo_helper_docker.py, imported as Ansible's modules import it."""
    import ansible.module_utils as utils

    if str(ROLE / "module_utils") not in utils.__path__:
        utils.__path__.append(str(ROLE / "module_utils"))
    from ansible.module_utils import zorvo_helper_docker
    return zorvo_helper_docker


# Where the host's users find the role: the checkout may lie in a directory only root can enter
# (mktemp's), so another user reads a copy.
HOST_ROLE = "/opt/zorvo-test/role"


def role_on_host(host) -> str:
    """Copies the role into the host where every user can read it; its path there."""
    for source in ROLE.rglob("*"):
        if source.is_file() and "__pycache__" not in source.parts:
            host.write(f"{HOST_ROLE}/{source.relative_to(ROLE)}", source.read_bytes())
    return HOST_ROLE


def play_on_host(host, play: str, *extra: str, uid: int = 0,
                 home: str = "/root") -> subprocess.CompletedProcess:
    """Runs a play of the role's modules on the host itself, as one machine runs the role, by
    the user given."""
    host.write("/opt/zorvo-test/play.yml", play)
    role = role_on_host(host)
    return host.run(
        ["/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--",
         "ansible-playbook", "-i", "localhost,", *extra,
         "-e", "ansible_python_interpreter=/usr/bin/python3", "/opt/zorvo-test/play.yml"],
        env=host.env(HOME=home, ANSIBLE_LIBRARY=f"{role}/library",
                     ANSIBLE_MODULE_UTILS=f"{role}/module_utils", ANSIBLE_NOCOLOR="1",
                     ANSIBLE_LOCAL_TEMP="/tmp/ansible-local"),
        timeout=120,
    )
