"""The Ansible role run by the controller of a Debian root (ansible-core 2.19 of Debian 13,
2.22 of sid) or of the machine (2.14 of Debian 12), against the host it runs on
(connection local), for tests that prove the role on today's controllers and runtimes.

A throwaway host keeps nothing between two of its runs, so a test writes the whole story as one
shell script (plays, the peers' commands, copies of the files between them) run in one go, with
each play's output kept in OUT: role_script() gives the lines that set the controller up and
define `play NAME ARGS...`, which runs site.yml with ansible-playbook -vvv and keeps NAME.log
and NAME.rc (`playbook NAME FILE ARGS...` another playbook).
"""

from __future__ import annotations

import re
import shlex
from pathlib import Path

from ansible_controller import Play, parse, write_dist
from throwaway_host import PROJECT_DIR

ROLE_DIR = PROJECT_DIR / "contrib" / "ansible"
CHECKOUT = "/srv/zorvo"  # where the controller finds the role and dist/
OUT = "/srv/out"  # each play's output and the copies the script makes
PLAYBOOK = CHECKOUT + "/contrib/ansible/site.yml"
INVENTORY = CHECKOUT + "/inventory"
# Ansible's own warnings and deprecations, as every version prints them.
WARNING = re.compile(r"^\[(?:DEPRECATION )?WARNING\]|^\[DEPRECATION\]|^\[WARN\]", re.MULTILINE)


def write_checkout(write, tmp_path: Path, host_vars: str, host_vars_mode: int = 0o600) -> None:
    """The role, a release directory and an inventory of the one host, written with write(path,
    content, mode) into the file system the controller runs in."""
    for path in sorted(ROLE_DIR.rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts:
            write(f"{CHECKOUT}/contrib/ansible/{path.relative_to(ROLE_DIR)}", path.read_bytes(),
                  0o644)
    dist = write_dist(tmp_path / "dist")
    for path in dist.iterdir():
        write(f"{CHECKOUT}/dist/{path.name}", path.read_bytes(), 0o644)
    write(INVENTORY + "/hosts", (
        "[docker_hosts]\nnode ansible_connection=local ansible_python_interpreter=/usr/bin/python3"
        "\n\n[docker_hosts:vars]\nansible_become=false\n"
        f"zorvo_helper_dist_dir={CHECKOUT}/dist\n"), 0o644)
    write(INVENTORY + "/host_vars/node.yml", host_vars, host_vars_mode)
    write(CHECKOUT + "/ansible.cfg", "[defaults]\nretry_files_enabled = False\n", 0o644)


def role_script() -> str:
    return f"""\
mkdir -p {OUT}
export ANSIBLE_CONFIG={CHECKOUT}/ansible.cfg ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0
export ANSIBLE_LIBRARY={CHECKOUT}/contrib/ansible/roles/zorvo_helper/library
export ANSIBLE_MODULE_UTILS={CHECKOUT}/contrib/ansible/roles/zorvo_helper/module_utils
playbook() {{
  local name=$1 file=$2; shift 2
  ansible-playbook -vvv -i {INVENTORY} "$@" "$file" >{OUT}/$name.log 2>&1
  echo $? >{OUT}/$name.rc
}}
play() {{
  local name=$1; shift
  playbook "$name" {PLAYBOOK} "$@"
}}
facts() {{
  local name=$1; shift
  ansible node -i {INVENTORY} -o -m zorvo_helper_facts -a "$*" >{OUT}/$name.log 2>&1
  echo $? >{OUT}/$name.rc
}}
"""


def played(read, name: str) -> tuple[Play, int]:
    """The play NAME of the script, and its exit status; read(path) gives a file the script
    left."""
    output = read(f"{OUT}/{name}.log").decode()
    recap, tasks = parse(output)
    return Play(output, "", recap, tasks), int(read(f"{OUT}/{name}.rc").decode())


def warnings(play: Play) -> list[str]:
    """The warnings and deprecations Ansible printed in the play."""
    return [line for line in play.output.splitlines() if WARNING.match(line)]


def outcome(play: Play, task: str) -> str | None:
    return play.tasks.get(task, {}).get("node")


def quoted(text: str) -> str:
    return shlex.quote(text)
