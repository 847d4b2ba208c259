"""The Ansible role's edits of other people's containerd files, as tables of cases: the text
the role makes, what parsing it back gives, and absent giving the old text back; the edits that
cannot be made safely refused. Pure logic of the role's module_utils, run here directly."""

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

V2 = ["plugins", "io.containerd.grpc.v1.cri", "registry"]
HOSTS = "/etc/containerd/certs.d"
PASSWORD = 'a "quoted" \\ pass\u00e9word\t'
CREDENTIALS = {"docker.quelm.example": ("fleet-admin", PASSWORD)}


def setup_of(text: str, set_config_path: bool = True) -> containerd.Setup:
    tree = tomllib.loads(text)
    return containerd.Setup("/etc/containerd/config.toml", text, tree, tree.get("version", 2),
                            (1, 6), HOSTS, set_config_path, "/usr/bin/containerd")


ROUND_TRIPS = {
    "Debian's file": (
        'version = 2\n\n[plugins]\n  [plugins."io.containerd.grpc.v1.cri"]\n'
        '    [plugins."io.containerd.grpc.v1.cri".cni]\n      bin_dir = "/usr/lib/cni"\n'),
    "the registry table there already": (
        'version = 2\n[plugins."io.containerd.grpc.v1.cri".registry]\n'
        '    # keep\n    foo = 1\n\n[metrics]\n  address = ""\n'),
    "no line end at the end": 'version = 2\n[metrics]\n  address = ""',
    "Windows line ends": 'version = 2\r\n[metrics]\r\n  address = ""\r\n',
    "an empty configs table of the mirror host": (
        'version = 2\n[plugins."io.containerd.grpc.v1.cri".registry.configs."other.example".tls]\n'
        '  insecure_skip_verify = true\n'),
    "quoted with single quotes": (
        "version = 2\n[plugins.'io.containerd.grpc.v1.cri'.registry]\n  foo = 1\n"),
}


# The account as earlier versions of the role wrote it into config.toml.
EARLIER_ACCOUNT = (
    '\n[plugins."io.containerd.grpc.v1.cri".registry.configs."docker.quelm.example".auth]\n'
    '  username = "fleet-admin"\n  password = "pw"\n')


@pytest.mark.parametrize("text", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
@pytest.mark.parametrize("earlier", [False, True],
                         ids=["a fresh file", "an earlier version's account"])
def test_the_edit_adds_only_the_keys_and_absent_gives_the_text_back(text, earlier):
    nl = "\r\n" if "\r\n" in text else "\n"
    old = text + (EARLIER_ACCOUNT.replace("\n", nl) if earlier and text.endswith(nl) else "")
    drop = ["docker.quelm.example"] if earlier else []
    new, expected = containerd.config_text(setup_of(old), "present", drop, False)
    assert containerd.check_config_text("config.toml", new, expected) is None
    tree = tomllib.loads(new)
    registry = tree["plugins"]["io.containerd.grpc.v1.cri"]["registry"]
    assert registry["config_path"] == HOSTS
    # No account is left in config.toml: it is in the hosts.toml headers.
    assert "password" not in new and "docker.quelm.example" not in new
    # Every line of the old text is there, in its order.
    old_lines = text.splitlines(True)
    new_lines = iter(new.splitlines(True))
    assert all(any(line == n or line + nl == n for n in new_lines) for line in old_lines)
    assert ("\r\n" in text) == ("\r\n" in new) and ("\n" in new.replace("\r\n", "")) == (
        "\r\n" not in text)
    again, _ = containerd.config_text(setup_of(new, set_config_path=False), "present", drop,
                                      False)
    assert again == new
    back, expected = containerd.config_text(setup_of(new, set_config_path=False), "absent",
                                            ["docker.quelm.example"], False)
    assert containerd.check_config_text("config.toml", back, expected) is None
    # Byte for byte; a last line without its line end has one once a table came after it.
    assert back == (text if text.endswith(nl) else text + nl)


CONFIG_PATHS_SET_EMPTY = {
    "double quotes": 'version = 2\n[plugins."io.containerd.grpc.v1.cri".registry]\n'
                     '  config_path = ""\n',
    "single quotes, version 3": "version = 3\n[plugins.'io.containerd.cri.v1.images'.registry]\n"
                                "  config_path = ''\n  # theirs\n",
    "a comment on the line": 'version = 2\n[plugins."io.containerd.grpc.v1.cri".registry]\n'
                             '    config_path = ""   # off for now\n',
}


@pytest.mark.parametrize("text", CONFIG_PATHS_SET_EMPTY.values(),
                         ids=CONFIG_PATHS_SET_EMPTY.keys())
def test_an_empty_config_path_is_set_and_absent_puts_the_old_line_back(text):
    new, expected = containerd.config_text(setup_of(text), "present", [], False)
    assert tomllib.loads(new) == expected
    assert containerd.CONFIG_PATH_MARKER in new
    assert [line for line in new.splitlines() if line.lstrip().startswith("config_path")] == [
        line[:len(line) - len(line.lstrip())] + f'config_path = "{HOSTS}"'
        for line in text.splitlines() if line.lstrip().startswith("config_path")]
    back, expected = containerd.config_text(setup_of(new, False), "absent", [], False)
    assert back == text and tomllib.loads(back) == expected


REFUSED = {
    # The table is made by dotted keys in its parent's: a header for it would define it twice.
    "dotted keys": 'version = 2\n[plugins."io.containerd.grpc.v1.cri"]\n  registry.foo = 1\n',
    "an inline table": 'version = 2\n[plugins."io.containerd.grpc.v1.cri"]\n  registry = {}\n',
    # A header in a multi-line string is no header.
    "a header in a string": (
        'version = 2\nnote = """\n[plugins."io.containerd.grpc.v1.cri".registry]\n"""\n'),
}


@pytest.mark.parametrize("text", REFUSED.values(), ids=REFUSED.keys())
def test_an_edit_that_would_change_more_is_refused(text):
    new, expected = containerd.config_text(setup_of(text), "present", [], False)
    assert containerd.check_config_text("config.toml", new, expected) is not None


def write_hosts(tmp_path: Path, text: str) -> None:
    (tmp_path / "docker.io").mkdir()
    (tmp_path / "docker.io" / "hosts.toml").write_text(text)


INSERTS = {
    "a host with its comment": (
        'server = "https://registry-1.docker.io"\n\n# the rack\n[host."https://c.example"]\n'
        '  capabilities = ["pull"]\n',
        'server = "https://registry-1.docker.io"\n\n' + containerd.INSERTED_MARKER + '\n'
        '[host."https://docker.quelm.example"]\n  capabilities = ["pull", "resolve"]\n\n'
        '# the rack\n[host."https://c.example"]\n  capabilities = ["pull"]\n'),
    "no host table": (
        'server = "https://registry-1.docker.io"\n',
        'server = "https://registry-1.docker.io"\n\n' + containerd.INSERTED_MARKER + '\n'
        '[host."https://docker.quelm.example"]\n  capabilities = ["pull", "resolve"]\n'),
}


@pytest.mark.parametrize("old, new", INSERTS.values(), ids=INSERTS.keys())
def test_the_mirror_goes_before_someone_elses_first_host_and_comes_out_again(tmp_path, old, new):
    write_hosts(tmp_path, old)
    change = containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example",
                                     "present")
    assert change.new.decode() == new
    write_hosts_again = tmp_path / "docker.io" / "hosts.toml"
    write_hosts_again.write_bytes(change.new)
    assert not containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example",
                                       "present").changed
    gone = containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example", "absent")
    assert gone.new.decode() == old


@pytest.mark.parametrize("old", [v[0] for v in INSERTS.values()], ids=INSERTS.keys())
def test_the_account_goes_into_someone_elses_hosts_toml_and_out_with_its_mode(tmp_path, old):
    write_hosts(tmp_path, old)
    path = tmp_path / "docker.io" / "hosts.toml"
    path.chmod(0o640)
    header = containerd.basic_header(*CREDENTIALS["docker.quelm.example"])
    change = containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example",
                                     "present", header)
    assert change.mode == 0o600
    table = tomllib.loads(change.new.decode())["host"]["https://docker.quelm.example"]
    assert table == {"capabilities": ["pull", "resolve"], "header": {"Authorization": header}}
    assert containerd.MODE_PREFIX + "0640\n" in change.new.decode()
    path.write_bytes(change.new)
    path.chmod(0o600)
    assert not containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example",
                                       "present", header).changed
    # Without the account (another password, or none) the header follows.
    plain = containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example",
                                    "present")
    assert "Authorization" not in plain.new.decode() and plain.mode == 0o640
    gone = containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example", "absent")
    assert gone.new.decode() == old and gone.mode == 0o640


def test_the_roles_own_hosts_toml_holds_the_account_only_when_given(tmp_path):
    header = containerd.basic_header(*CREDENTIALS["docker.quelm.example"])
    made = containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example",
                                   "present", header)
    assert made.mode == 0o600
    assert tomllib.loads(made.new.decode()) == {
        "server": "https://registry-1.docker.io",
        "host": {"https://docker.quelm.example": {
            "capabilities": ["pull", "resolve"], "header": {"Authorization": header}}}}
    write_hosts(tmp_path, made.new.decode())
    plain = containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example",
                                    "present")
    assert plain.mode == 0o644 and "header" not in plain.new.decode()


HOSTS_REFUSED = {
    "not TOML": ('server = "https://registry-1.docker.io\n', "not valid TOML"),
    "their own mirror table further down": (
        '[host."https://c.example"]\n[host."https://docker.quelm.example"]\n', "put it first"),
    "hosts as an inline table": (
        'host = { "https://c.example" = { capabilities = ["pull"] } }\n', "cannot find"),
}


@pytest.mark.parametrize("text, reason", HOSTS_REFUSED.values(), ids=HOSTS_REFUSED.keys())
def test_someone_elses_hosts_toml_that_cannot_take_the_mirror_safely_is_refused(
        tmp_path, text, reason):
    write_hosts(tmp_path, text)
    with pytest.raises((containerd.Refusal, containerd.toml.TomlError), match=reason):
        containerd.hosts_change(str(tmp_path), "docker.io", "docker.quelm.example", "present")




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


def test_a_diff_shows_the_files_text_escaped_and_its_credentials_redacted():
    from ansible.module_utils import zorvo_helper_files as files

    old = f'# {OBEYED}\npassword = "pw"\n'.encode() + b"\xff\n"
    diff = files.diff_of(files.FileChange("/etc/x.toml", old, b"ok\n"), secrets=["pw"])
    assert diff["before"] == ('# \\u202e\\u2066\\u009b31m\\u2028\\x1b]0;t\\x07\n'
                              'password = "<redacted>"\n\\xff\n')
    assert diff["after"] == "ok\n"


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
