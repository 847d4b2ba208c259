"""The role's edits of other people's containerd files, as tables of cases: the text the role
makes, what parsing it back gives, and absent giving the old text back; the edits that cannot
be made safely refused."""

from __future__ import annotations

import tomllib
from pathlib import Path

import pytest

from ansible.module_utils import zorvo_helper_containerd_config as containerd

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


@pytest.mark.parametrize("text", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
@pytest.mark.parametrize("credentials", [{}, CREDENTIALS], ids=["no account", "an account"])
def test_the_edit_adds_only_the_keys_and_absent_gives_the_text_back(text, credentials):
    new, expected = containerd.config_text(setup_of(text), "present", credentials, False)
    assert containerd.check_config_text("config.toml", new, expected) is None
    tree = tomllib.loads(new)
    registry = tree["plugins"]["io.containerd.grpc.v1.cri"]["registry"]
    assert registry["config_path"] == HOSTS
    if credentials:
        assert registry["configs"]["docker.quelm.example"]["auth"] == {
            "username": "fleet-admin", "password": PASSWORD}
    # Every line of the old text is there, in its order.
    old_lines = text.splitlines(True)
    new_lines = iter(new.splitlines(True))
    assert all(any(line == n or line + ("\r\n" if "\r\n" in text else "\n") == n
                   for n in new_lines) for line in old_lines)
    assert ("\r\n" in text) == ("\r\n" in new) and ("\n" in new.replace("\r\n", "")) == (
        "\r\n" not in text)
    again, _ = containerd.config_text(setup_of(new, set_config_path=False), "present",
                                      credentials, False)
    assert again == new
    back, expected = containerd.config_text(setup_of(new, set_config_path=False), "absent",
                                            {"docker.quelm.example": None}, False)
    assert back.rstrip("\r\n") == text.rstrip("\r\n")


def test_an_empty_config_path_is_set_and_absent_takes_the_roles_line_out():
    text = 'version = 2\n[plugins."io.containerd.grpc.v1.cri".registry]\n  config_path = ""\n'
    new, expected = containerd.config_text(setup_of(text), "present", {}, False)
    assert tomllib.loads(new) == expected
    assert new.count("config_path") == 1 and containerd.CONFIG_PATH_MARKER in new
    back, _ = containerd.config_text(setup_of(new, False), "absent", {}, False)
    assert "config_path" not in back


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
    new, expected = containerd.config_text(setup_of(text), "present", CREDENTIALS, False)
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
