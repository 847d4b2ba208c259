"""The role's edits of other people's containerd files, as tables of cases: the text the role
makes, what parsing it back gives, and absent giving the old text back; the edits that cannot
be made safely refused."""

from __future__ import annotations

import tomllib
from pathlib import Path

import pytest

from ansible.module_utils import zorvo_helper_containerd_config as containerd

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


HEADERS = {
    "the role's own": ('[host."https://docker.quelm.example"]\n'
                       '  [host."https://docker.quelm.example".header]\n'
                       '    Authorization = "Basic QUJD"\n', {"docker.quelm.example": "QUJD"}),
    "a list, as containerd allows": (
        '[host."https://docker.quelm.example".header]\n  Authorization = ["Basic QUJD"]\n',
        {"docker.quelm.example": "QUJD"}),
    "a Bearer header is no account": (
        '[host."https://docker.quelm.example".header]\n  Authorization = "Bearer t"\n', {}),
    "no header": ('[host."https://docker.quelm.example"]\n  capabilities = ["pull"]\n', {}),
}


@pytest.mark.parametrize("text, found", HEADERS.values(), ids=HEADERS.keys())
def test_the_account_a_hosts_toml_sends_is_read_from_its_header(text, found):
    assert containerd.header_credentials(tomllib.loads(text)) == found


def test_docker_sends_config_json_first_then_its_certs_d_header(tmp_path, monkeypatch):
    from ansible.module_utils import zorvo_helper_runtime_facts as facts

    (tmp_path / "docker.io").mkdir()
    (tmp_path / "docker.io" / "hosts.toml").write_text(
        '[host."https://docker.quelm.example".header]\n  Authorization = "Basic SEVBRA=="\n')
    (tmp_path / "ghcr.io").mkdir()
    (tmp_path / "ghcr.io" / "hosts.toml").write_text(
        '[host."https://ghcr.quelm.example".header]\n  Authorization = "Basic SEVBRA=="\n')
    monkeypatch.setattr(facts, "DOCKER_CERTS_DIR", str(tmp_path))
    mirrors = {"docker.io": "docker.quelm.example", "ghcr.io": "ghcr.quelm.example",
               "quay.io": "quay.quelm.example"}
    assert facts.docker_credentials(mirrors, {"docker.quelm.example": {"auth": "Q0pK"}}) == {
        "docker.quelm.example": "Q0pK", "ghcr.quelm.example": "SEVBRA=="}
