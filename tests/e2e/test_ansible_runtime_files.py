"""The Ansible role's readers of the runtimes' files on a throwaway host, as tables of cases:
which containerd file and table by containerd's version, Podman's drop-in and the tables it
carries, the set-ups refused with the reason, and what another local user controls steering
nothing. The edits themselves, pure logic, are tested in contrib/ansible/tests/unit."""

from __future__ import annotations

import json
import os
import shlex
import tomllib
from pathlib import Path

import pytest

import ansible.module_utils as utils

MODULE_UTILS = (Path(__file__).resolve().parents[2]
                / "contrib" / "ansible" / "roles" / "zorvo_helper" / "module_utils")
utils.__path__.append(str(MODULE_UTILS))

from ansible.module_utils import zorvo_helper_containerd_config as containerd  # noqa: E402

HOSTS = "/etc/containerd/certs.d"


# ---- which file, which table, whether config_path is needed: by containerd's version --------

PLAN = (
    "import json, sys\n"
    "import ansible.module_utils as utils\n"
    f"utils.__path__.append({str(MODULE_UTILS)!r})\n"
    "from ansible.module_utils import zorvo_helper_containerd_config as c\n"
    "from ansible.module_utils.zorvo_helper_processes import run_program\n"
    "credentials = {'docker.quelm.example': ('fleet-admin', 'pw')} if sys.argv[1] else {}\n"
    "try:\n"
    "    setup, changes, _ = c.plan(run_program, {'docker.io': 'docker.quelm.example'},\n"
    "                               credentials, 'present')\n"
    "except c.Refusal as error:\n"
    "    print(json.dumps({'refused': str(error)}))\n"
    "else:\n"
    "    print(json.dumps({'hosts_dir': setup.hosts_dir, 'changes': {\n"
    "        ch.path: ch.new.decode() for ch in changes if ch.changed}}))\n"
)
CONFIG = "/etc/containerd/config.toml"
DOCKER_HOSTS = HOSTS + "/docker.io/hosts.toml"
IMAGES = '[plugins."io.containerd.cri.v1.images".registry'
MARKED = "# " + containerd.CONFIG_PATH_MARKER[2:]
REPLACED = containerd.REPLACED_PREFIX
ADDED_VERSION = containerd.VERSION_MARKER + "\n" + "version = 2\n"

VERSIONS = {
    "2.2 without a file reads certs.d by itself": ("v2.2.0", None, False, None),
    # The account goes into hosts.toml alone: nothing to change in config.toml.
    "2.2 without a file, an account: no config.toml": ("v2.2.0", None, True, None),
    "2.1 with version 3: config_path in the images table": (
        "v2.1.4", "version = 3\n", False,
        f'version = 3\n\n{MARKED}\n{IMAGES}]\n  config_path = "{HOSTS}"\n'),
    "2.2 with config_path set empty: it is set": (
        "v2.2.0", f'version = 3\n{IMAGES}]\n  config_path = ""\n', False,
        f'version = 3\n{IMAGES}]\n  {MARKED}\n  {REPLACED}  config_path = ""\n'
        f'  config_path = "{HOSTS}"\n'),
    "1.7 with config_path set: left alone": (
        "1.7.25", 'version = 2\n[plugins."io.containerd.grpc.v1.cri".registry]\n'
        '  config_path = "/etc/containerd/certs.d:/etc/docker/certs.d"\n', False, None),
    "1.6 with a file of comments only": (
        "1.6.20~ds1", "# nothing yet\n", False,
        ADDED_VERSION + '# nothing yet\n\n' + MARKED + '\n'
        '[plugins."io.containerd.grpc.v1.cri".registry]\n  config_path = "/etc/containerd/certs.d"\n'),
}


@pytest.mark.parametrize("version, old, account, new", VERSIONS.values(), ids=VERSIONS.keys())
def test_the_table_and_config_path_follow_containerds_version(host, version, old, account, new):
    host.fake("containerd", f'echo "containerd github.com/containerd/containerd {version} abc"')
    host.fake("systemctl", "exit 3")
    if old is None:
        host.remove(CONFIG)
    else:
        host.write(CONFIG, old)
    result = host.run(["/usr/bin/python3", "-c", PLAN, "yes" if account else ""])
    assert result.returncode == 0, result.stderr
    planned = json.loads(result.stdout)
    assert planned["hosts_dir"] == HOSTS
    assert planned["changes"].get(CONFIG) == new
    assert DOCKER_HOSTS in planned["changes"]
    # The account, when given, is in the mirror's header table and nowhere else.
    header = '[host."https://docker.quelm.example".header]\n    Authorization = "Basic '
    assert (header in planned["changes"][DOCKER_HOSTS]) == account
    assert "pw" not in (planned["changes"].get(CONFIG) or "")


REFUSED_SETUPS = {
    "schema version 1": ("1.6.20", "version = 1\n", "systemctl", "exit 3", "schema version 1"),
    "no version, so 1": ("1.6.20", "[plugins.cri]\n", "systemctl", "exit 3", "schema version 1"),
    "a k3s node": ("1.7.0", "version = 2\n", "systemctl",
                   'for u in "${@:2}"; do [ "$u" = k3s ] && echo active || echo inactive; done',
                   "this is a k3s node"),
    "an RKE2 agent": ("1.7.0", "version = 2\n", "systemctl",
                      'for u in "${@:2}"; do [ "$u" = rke2-agent ] && echo active || echo inactive;'
                      " done", "this is a RKE2 node"),
}


@pytest.mark.parametrize("version, old, fake, body, reason", REFUSED_SETUPS.values(),
                         ids=REFUSED_SETUPS.keys())
def test_a_setup_the_role_does_not_edit_is_refused_with_the_reason(
        host, version, old, fake, body, reason):
    host.fake("containerd", f'echo "containerd github.com/containerd/containerd {version} abc"')
    host.fake(fake, body)
    host.write(CONFIG, old)
    result = host.run(["/usr/bin/python3", "-c", PLAN, ""])
    assert result.returncode == 0, result.stderr
    assert reason in json.loads(result.stdout)["refused"]


# ---- Podman's drop-in: the tables carried, the name that puts it in force -----------------

PODMAN_PLAN = (
    "import json\n"
    "import ansible.module_utils as utils\n"
    f"utils.__path__.append({str(MODULE_UTILS)!r})\n"
    "from ansible.module_utils import zorvo_helper_podman_config as p\n"
    "try:\n"
    "    path, changes = p.plan({'docker.io': 'docker.quelm.example',\n"
    "                            'quay.io': 'quay.quelm.example'}, 'present', 50)\n"
    "except p.Refusal as error:\n"
    "    print(json.dumps({'refused': str(error)}))\n"
    "else:\n"
    "    print(json.dumps({'path': path, 'text': changes[0].new.decode()}))\n"
)
DROPINS = "/etc/containers/registries.conf.d"
DOCKER_ONLY = '[[registry]]\nprefix = "docker.io"\nlocation = "docker.io"\n'

CARRIED = {
    "a blocked registry elsewhere, and a file of ours by name only": (
        {f"{DROPINS}/20-site.conf": '[[registry]]\nlocation = "quay.io"\nblocked = true\n'
                                    'insecure = true\n\n[[registry.mirror]]\n'
                                    'location = "https://cache.example/quay/"\n',
         f"{DROPINS}/50-zorvo-helper.conf": DOCKER_ONLY},
        "51-zorvo-helper.conf",
        {"prefix": "quay.io", "location": "quay.io", "insecure": True, "blocked": True,
         "mirror": [{"location": "quay.quelm.example"}, {"location": "cache.example/quay"}]}),
    "the main file sends quay.io elsewhere": (
        {"/etc/containers/registries.conf":
             'unqualified-search-registries = ["docker.io"]\n\n[[registry]]\nprefix = "quay.io"\n'
             'location = "quay-proxy.example/quay"\n'},
        "50-zorvo-helper.conf",
        {"prefix": "quay.io", "location": "quay-proxy.example/quay",
         "mirror": [{"location": "quay.quelm.example"}]}),
}


@pytest.mark.parametrize("files, name, quay", CARRIED.values(), ids=CARRIED.keys())
def test_the_dropin_carries_the_table_it_replaces_and_comes_after_it(host, files, name, quay):
    for path, text in files.items():
        host.write(path, text)
    result = host.run(["/usr/bin/python3", "-c", PODMAN_PLAN])
    assert result.returncode == 0, result.stderr
    planned = json.loads(result.stdout)
    assert planned["path"] == f"{DROPINS}/{name}"
    tables = {t["prefix"]: t for t in tomllib.loads(planned["text"])["registry"]}
    assert tables["quay.io"] == quay
    assert tables["docker.io"]["mirror"] == [{"location": "docker.quelm.example"}]


PODMAN_REFUSED = {
    "a v1 main file": ({"/etc/containers/registries.conf": '[registries.insecure]\nregistries = []\n'},
                       "v1 format"),
    "a drop-in named to come after any of the role's": (
        {f"{DROPINS}/zz-last.conf": DOCKER_ONLY}, "rename them to sort before"),
    "a drop-in that is no TOML": ({f"{DROPINS}/10-x.conf": "[[registry]\n"}, "not valid TOML"),
}


@pytest.mark.parametrize("files, reason", PODMAN_REFUSED.values(), ids=PODMAN_REFUSED.keys())
def test_a_registries_setup_the_role_cannot_take_part_in_is_refused(host, files, reason):
    for path, text in files.items():
        host.write(path, text)
    result = host.run(["/usr/bin/python3", "-c", PODMAN_PLAN.replace(
        "except p.Refusal", "except (p.Refusal, p.toml.TomlError)")])
    assert result.returncode == 0, result.stderr
    assert reason in json.loads(result.stdout)["refused"]


def test_without_a_toml_parser_the_host_is_told_what_to_install_and_nothing_changes(host):
    """Python before 3.11 has no tomllib; without tomli the role reads no TOML and says so."""
    host.fake("containerd", 'echo "containerd github.com/containerd/containerd 1.6.20 abc"')
    host.fake("systemctl", "exit 3")
    host.write(CONFIG, "version = 2\n")
    hidden = "import sys\nsys.modules['tomllib'] = sys.modules['tomli'] = None\n"
    result = host.run(["/usr/bin/python3", "-c", hidden + PLAN.replace(
        "except c.Refusal", "except (c.Refusal, c.toml.TomlError)"), ""])
    assert result.returncode == 0, result.stderr
    assert "python3-tomli" in json.loads(result.stdout)["refused"]
    assert host.text(CONFIG) == "version = 2\n"


ABSENT_PLAN = (
    "import json\n"
    "import ansible.module_utils as utils\n"
    f"utils.__path__.append({str(MODULE_UTILS)!r})\n"
    "from ansible.module_utils import zorvo_helper_containerd_config as c\n"
    "from ansible.module_utils.zorvo_helper_processes import run_program\n"
    "setup, changes, kept = c.plan(run_program, {'docker.io': 'docker.quelm.example'}, {},\n"
    "                              'absent')\n"
    "print(json.dumps({'kept': kept, 'changes': {\n"
    "    ch.path: ch.new and ch.new.decode() for ch in changes if ch.changed}}))\n"
)


def test_absent_keeps_config_path_while_other_hosts_files_rely_on_it(host):
    host.fake("containerd", 'echo "containerd github.com/containerd/containerd 1.6.20 abc"')
    host.fake("systemctl", "exit 3")
    host.write(CONFIG, f'version = 2\n\n{MARKED}\n[plugins."io.containerd.grpc.v1.cri".registry]\n'
               f'  config_path = "{HOSTS}"\n')
    host.write(DOCKER_HOSTS, containerd.own_hosts_text("docker.io", "docker.quelm.example"))
    host.write(f"{HOSTS}/registry.example.org/hosts.toml",
               'server = "https://registry.example.org"\n')
    result = host.run(["/usr/bin/python3", "-c", ABSENT_PLAN])
    assert result.returncode == 0, result.stderr
    # Only the role's own hosts.toml goes; config.toml keeps the directory's config_path.
    assert json.loads(result.stdout) == {"kept": True, "changes": {DOCKER_HOSTS: None}}


# ---- what another local user controls steers nothing the role does as root ----------------

OTHER_USER = 1000
SLEEPER = "/opt/zorvo-test/sleeper.py"
LOOKUP = (
    "import json\n"
    "import ansible.module_utils as utils\n"
    f"utils.__path__.append({str(MODULE_UTILS)!r})\n"
    "from ansible.module_utils import zorvo_helper_containerd_config as c\n"
    "from ansible.module_utils.zorvo_helper_processes import run_program\n"
    "from ansible.module_utils.zorvo_helper_runtime_facts import find_runtimes\n"
    "found = {'runtimes': find_runtimes()}\n"
    "try:\n"
    "    setup = c.read_setup(run_program)\n"
    "except c.Refusal as error:\n"
    "    found['refused'] = str(error)\n"
    "else:\n"
    "    found.update(config=setup.path, executable=setup.executable)\n"
    "print(json.dumps(found))\n"
)


def start_as(uid: int, *argv: str) -> str:
    """A set-up line that starts argv (argv[0] the name it runs under, argv[1] the program)
    as the user, and waits until /proc shows it under that name."""
    inner = f"exec -a {shlex.quote(argv[0])} " + " ".join(shlex.quote(a) for a in argv[1:])
    return (f"setpriv --reuid={uid} --regid={uid} --clear-groups -- bash -c {shlex.quote(inner)}"
            " >/dev/null 2>&1 &\n"
            "for i in $(seq 500); do\n"
            f"  [ \"$(tr '\\0' '\\n' < /proc/$!/cmdline | head -n 1)\" = {shlex.quote(argv[0])} ]"
            " && break\n  sleep 0.01\ndone\n")


@pytest.mark.parametrize("uid", [OTHER_USER, 0], ids=["another user's", "root's"])
def test_only_roots_processes_choose_the_runtimes_and_containerds_file(host, uid):
    """Anyone can start a process named containerd, k3s or dockerd with any arguments; the
    role as root must trust only root's, as the program trusts only root's dockerd."""
    host.fake("containerd", 'echo "containerd github.com/containerd/containerd 1.6.20 abc"')
    host.fake("systemctl", "exit 3")
    host.write(CONFIG, "version = 2\n")
    host.write("/tmp/x.toml", "version = 2\n")
    os.lchown(host._upper("/tmp/x.toml"), uid, uid)
    host.write(SLEEPER, "import time\ntime.sleep(1000)\n")
    host.hook("setup.sh", "".join([
        start_as(uid, "containerd", "/usr/bin/python3", SLEEPER, "--config", "/tmp/x.toml"),
        start_as(uid, "k3s", "sleep", "1000"),
        start_as(uid, "dockerd", "sleep", "1000"),
    ]))
    result = host.run(["/usr/bin/python3", "-c", LOOKUP])
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout)
    if uid == 0:
        assert found["runtimes"][:2] == ["docker", "k3s"]
        assert "this is a k3s node" in found["refused"]
        return
    assert not set(found["runtimes"]) & {"docker", "containerd", "k3s"}, found
    assert found == {"runtimes": found["runtimes"], "config": CONFIG,
                     "executable": "/opt/zorvo-test/bin/containerd"}


APPLY = (
    "import json, sys\n"
    "import ansible.module_utils as utils\n"
    f"utils.__path__.append({str(MODULE_UTILS)!r})\n"
    "from ansible.module_utils import zorvo_helper_containerd_config as c\n"
    "from ansible.module_utils import zorvo_helper_k3s_config as r\n"
    "from ansible.module_utils import zorvo_helper_podman_config as p\n"
    "from ansible.module_utils.zorvo_helper_files import apply\n"
    "from ansible.module_utils.zorvo_helper_processes import run_program\n"
    "from ansible.module_utils.zorvo_helper_trust import PathRefused\n"
    "mirrors = {'docker.io': 'docker.quelm.example'}\n"
    "account = {'docker.quelm.example': ('fleet-admin', 'pw')}\n"
    "try:\n"
    "    if sys.argv[1] == 'containerd':\n"
    "        changes = c.plan(run_program, mirrors, account, 'present')[1]\n"
    "    elif sys.argv[1] == 'k3s':\n"
    "        changes = [r.plan(run_program, mirrors, account, 'present')[3]]\n"
    "    else:\n"
    "        changes = p.plan(mirrors, 'present', 50)[1]\n"
    "    print(json.dumps({'backups': apply(changes)}))\n"
    "except (PathRefused, c.Refusal, r.Refusal, p.Refusal) as error:\n"
    "    print(json.dumps({'refused': str(error)}))\n"
)
VICTIM = "/etc/victim.conf"
VICTIM_TEXT = 'server = "https://registry-1.docker.io"\n'

# Each: the runtime, then (path, what it is: a text, "dir" or "link:TARGET", the owner, mode).
REDIRECTS = {
    "a hosts.toml link in a directory another user owns": ("containerd", [
        (f"{HOSTS}/docker.io", "dir", OTHER_USER, 0o755),
        (DOCKER_HOSTS, f"link:{VICTIM}", OTHER_USER, None)]),
    "a hosts directory that is another user's link": ("containerd", [
        ("/tmp/theirs/hosts.toml", VICTIM_TEXT, OTHER_USER, 0o644),
        ("/tmp/theirs", "dir", OTHER_USER, 0o755),
        (f"{HOSTS}/docker.io", "link:/tmp/theirs", OTHER_USER, None)]),
    "a config.toml linked into another user's directory": ("containerd", [
        ("/srv/theirs/config.toml", "version = 2\n", OTHER_USER, 0o644),
        ("/srv/theirs", "dir", OTHER_USER, 0o755),
        (CONFIG, "link:/srv/theirs/config.toml", 0, None)]),
    "registries.yaml in a directory another user owns": ("k3s", [
        ("/etc/victim.yaml", "mirrors: {}\n", 0, 0o644),
        ("/etc/rancher/k3s", "dir", OTHER_USER, 0o755),
        ("/etc/rancher/k3s/registries.yaml", "link:/etc/victim.yaml", OTHER_USER, None)]),
    "a drop-in directory everyone may write to": ("podman", [
        (DROPINS, "dir", 0, 0o777),
        (f"{DROPINS}/10-site.conf", f"link:{VICTIM}", OTHER_USER, None)]),
}


@pytest.mark.parametrize("runtime, paths", REDIRECTS.values(), ids=REDIRECTS.keys())
def test_links_and_directories_of_another_user_redirect_no_write(host, runtime, paths):
    host.fake("containerd", 'echo "containerd github.com/containerd/containerd 1.6.20 abc"')
    host.fake("systemctl", "exit 3")
    host.write(VICTIM, VICTIM_TEXT)
    if runtime == "containerd" and not any(p == CONFIG for p, *_ in paths):
        host.write(CONFIG, "version = 2\n")
    for path, what, owner, mode in paths:
        if what == "dir":
            host.mkdir(path, mode)
        elif what.startswith("link:"):
            host.symlink(path, what[len("link:"):])
        else:
            host.write(path, what, mode)
        os.lchown(host._upper(path), owner, owner)
    result = host.run(["/usr/bin/python3", "-c", APPLY, runtime])
    assert result.returncode == 0, result.stderr
    assert "unsafe path" in json.loads(result.stdout).get("refused", ""), result.stdout
    assert host.text(VICTIM) == VICTIM_TEXT
    # Nothing was written through the links: neither the files they reach nor a backup.
    assert not [n for n in host.listdir("/etc") if n.startswith("victim.") and n.endswith("~")]
    for path, what, _, _ in paths:
        if what not in ("dir",) and not what.startswith("link:"):
            assert host.text(path) == what


# ---- text from files, shown as the program shows it ------------------------------------------

# Characters a terminal obeys or that reorder what it shows, as a file may hold them.
OBEYED = "\u202e\u2066\x9b31m\u2028\x1b]0;t\x07"


def test_a_problem_quoting_a_file_is_shown_escaped(host):
    """The legacy mirrors table's keys come from the file; the facts name them escaped."""
    host.fake("containerd", 'echo "containerd github.com/containerd/containerd 1.6.20 abc"')
    host.fake("systemctl", "exit 3")
    key = "evil" + OBEYED.replace("\x1b", "").replace("\x07", "")
    host.write(CONFIG, 'version = 2\n[plugins."io.containerd.grpc.v1.cri".registry.mirrors'
               f'.{json.dumps(key)}]\n  endpoint = ["https://x.example"]\n')
    facts = (
        "import json\n"
        "import ansible.module_utils as utils\n"
        f"utils.__path__.append({str(MODULE_UTILS)!r})\n"
        "from ansible.module_utils.zorvo_helper_runtime_facts import runtime_facts\n"
        "print(json.dumps(runtime_facts('containerd', {'docker.io': 'docker.quelm.example'})))\n"
    )
    result = host.run(["/usr/bin/python3", "-c", facts])
    assert result.returncode == 0, result.stderr
    problem = json.loads(result.stdout)["problem"]
    assert "legacy" in problem and "evil\\u202e\\u2066\\u009b31m\\u2028]0;t" in problem
    assert not any(ord(c) >= 0x80 or ord(c) < 0x20 for c in problem)


# ---- a replaced file keeps its labels ------------------------------------------------------

LABEL = "system_u:object_r:container_config_t:s0"
LABELLED_PLAY = """\
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - zorvo_helper_containerd:
        mirrors: {"docker.io": "docker.quelm.example"}
        username: fleet-admin
        password: pw
        credential_hosts: [docker.quelm.example]
    - zorvo_helper_registries_yaml:
        mirrors: {"docker.io": "docker.quelm.example"}
        username: fleet-admin
        password: pw
        credential_hosts: [docker.quelm.example]
"""
REGISTRIES_YAML = "/etc/rancher/k3s/registries.yaml"


def test_replaced_runtime_files_keep_their_acl_and_selinux_label(host):
    """config.toml and registries.yaml with an ACL entry and a security.selinux label, as an
    EL host has them, replaced by the modules: both kept; registries.yaml with the account
    0600, which masks what the ACL grants, config.toml (no account) with its mode."""
    from ansible_controller import play_on_host

    host.fake("containerd", 'echo "containerd github.com/containerd/containerd 1.7.20 abc"')
    host.fake("systemctl", "exit 3")
    host.write(CONFIG, "version = 2\n")
    host.write(REGISTRIES_YAML, "mirrors: {}\n")
    for path in (CONFIG, REGISTRIES_YAML):
        labelled = host.run(["/bin/sh", "-c", f"setfacl -m u:nobody:r {path} && "
                             f"setfattr -n security.selinux -v {LABEL} {path}"])
        if labelled.returncode != 0:
            pytest.skip(f"the host's files keep no label: {labelled.stderr.decode()}")
    done = play_on_host(host, LABELLED_PLAY)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    # config.toml gets config_path only, and keeps its mode: the account is in hosts.toml.
    expected = {CONFIG: ("mask::r--", "644", 'config_path = "/etc/containerd/certs.d"'),
                REGISTRIES_YAML: ("mask::---", "600", "docker.quelm.example")}
    for path, (mask, wanted_mode, text) in expected.items():
        shown = host.run(["/bin/sh", "-c", f"getfattr --absolute-names -n security.selinux "
                          f"--only-values {path}; echo; getfacl -c -p -E {path}; "
                          f"stat -c %a {path}"])
        label, *acl, mode = shown.stdout.decode().splitlines()
        assert label == LABEL, path
        assert "user:nobody:r--" in acl and mask in acl, (path, acl)
        assert mode == wanted_mode, path
        assert text in host.text(path)
