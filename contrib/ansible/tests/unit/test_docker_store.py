"""Docker's image store as the role tells it apart, and the hosts.toml files it writes for the
containerd store: their text, their modes, and the files it leaves alone."""

from __future__ import annotations

import base64
import os

import pytest

from ansible.module_utils import zorvo_helper_docker_store as store
from ansible.module_utils.zorvo_helper_files import Refusal

MIRRORS = {"docker.io": "docker.quelm.example", "ghcr.io": "ghcr.quelm.example",
           "quay.io": "quay.quelm.example"}
AUTH = base64.b64encode(b"alice:pa ss:w").decode()


@pytest.mark.parametrize("text, version", [
    ("28.5.2+dfsg4", (28, 5)),
    ("Docker version 26.1.5+dfsg1, build a72d7cd", (26, 1)),
    ("29.0", (29, 0)),
    ("", None),
    ("dev", None),
])
def test_parse_version(text, version):
    assert store.parse_version(text) == version


def runner(info: str | None, dockerd: str = "Docker version 26.1.5+dfsg1, build x"):
    def run(args):
        if args[0] == "docker":
            return (0, info, "") if info is not None else (1, "", "Cannot connect")
        return 0, dockerd, ""
    return run


SNAPSHOTTER = ('{"ServerVersion": "28.5.2+dfsg4", "Driver": "overlayfs",'
               ' "DriverStatus": [["driver-type", "io.containerd.snapshotter.v1"]]}')
CLASSIC = ('{"ServerVersion": "28.5.2+dfsg4", "Driver": "overlay2",'
           ' "DriverStatus": [["Backing Filesystem", "extfs"]]}')


@pytest.mark.parametrize("info, settings, found", [
    (SNAPSHOTTER, {}, ("containerd", "docker info", (28, 5))),
    (CLASSIC, {}, ("classic", "docker info", (28, 5))),
    # The file decides: it is what the daemon runs on after its next restart.
    (CLASSIC, {"features": {"containerd-snapshotter": True}},
     ("containerd", "daemon file", (28, 5))),
    (SNAPSHOTTER, {"features": {"containerd-snapshotter": False}},
     ("classic", "daemon file", (28, 5))),
    # dockerd takes booleans only there; anything else is no setting.
    (CLASSIC, {"features": {"containerd-snapshotter": "true"}},
     ("classic", "docker info", (28, 5))),
    # No daemon: the installed dockerd's version, the file or nothing for the store.
    (None, {"features": {"containerd-snapshotter": True}},
     ("containerd", "daemon file", (26, 1))),
    (None, {}, ("classic", "default", (26, 1))),
    ("not json", {}, ("classic", "default", (26, 1))),
])
def test_find_store(info, settings, found):
    got = store.find_store(runner(info), settings)
    assert (got.store, got.told_by, got.version) == found


def test_other_mirrors_keep_their_order_without_the_service_or_repeats():
    settings = {"registry-mirrors": ["https://docker.quelm.example", "https://b.example/",
                                     42, "b.example", "http://c.example", "https://b.example"]}
    assert store.other_mirrors(settings, "https://docker.quelm.example") == [
        "https://b.example", "http://c.example"]
    assert store.other_mirrors({"registry-mirrors": "x"}, "https://docker.quelm.example") == []


def test_docker_hubs_file_has_the_account_and_the_other_mirrors_after_the_service():
    text = store.hosts_text("docker.io", "docker.quelm.example", ("alice", "pa ss:w"),
                            ["https://b.example"])
    assert text == (
        store.OWN_FILE_LINE + ": the Quelm mirror of docker.io for Docker's containerd image "
        "store, tried first. Replaced on every run; removed with zorvo_helper_state=absent.\n"
        'server = "https://registry-1.docker.io"\n'
        "\n"
        '[host."https://docker.quelm.example"]\n'
        '  capabilities = ["pull", "resolve"]\n'
        '  [host."https://docker.quelm.example".header]\n'
        f'    Authorization = "Basic {AUTH}"\n'
        "\n"
        '[host."https://b.example"]\n'
        '  capabilities = ["pull", "resolve"]\n'
    )


def test_a_file_without_an_account_has_no_header():
    text = store.hosts_text("ghcr.io", "ghcr.quelm.example", None, [])
    assert 'server = "https://ghcr.io"\n' in text and "header" not in text


def test_the_plan_writes_the_upstreams_named_and_removes_only_its_own(tmp_path):
    (tmp_path / "quay.io").mkdir()
    (tmp_path / "quay.io" / "hosts.toml").write_text('server = "https://quay.io"\n')
    (tmp_path / "ghcr.io").mkdir()
    (tmp_path / "ghcr.io" / "hosts.toml").write_text(store.OWN_FILE_LINE + ": old\n")
    credentials = {"docker.quelm.example": ("alice", "pa ss:w")}
    changes = store.plan("present", MIRRORS, ["docker.io"], credentials, ["https://b.example"],
                         certs_dir=str(tmp_path))
    by_path = {c.path: c for c in changes}
    docker = by_path[str(tmp_path / "docker.io" / "hosts.toml")]
    assert docker.mode == 0o600 and b"Authorization" in docker.new and b"b.example" in docker.new
    # ghcr.io is not named: the role's old file goes; quay.io's is someone else's and stays.
    assert by_path[str(tmp_path / "ghcr.io" / "hosts.toml")].new is None
    assert str(tmp_path / "quay.io" / "hosts.toml") not in by_path

    absent = store.plan("absent", MIRRORS, ["docker.io"], credentials, [], certs_dir=str(tmp_path))
    assert [c.path for c in absent] == [str(tmp_path / "ghcr.io" / "hosts.toml")]


def test_a_file_of_someone_elses_where_the_role_would_write_is_refused(tmp_path):
    (tmp_path / "docker.io").mkdir()
    (tmp_path / "docker.io" / "hosts.toml").write_text('server = "https://registry-1.docker.io"\n')
    with pytest.raises(Refusal, match="is not the role's"):
        store.plan("present", MIRRORS, ["docker.io"], {}, [], certs_dir=str(tmp_path))


def test_the_role_writes_the_account_only_into_a_file_of_roots(tmp_path):
    own = tmp_path / "docker.io" / "hosts.toml"
    own.parent.mkdir()
    own.write_text(store.OWN_FILE_LINE + ": old\n")
    os.chown(own, 1234, 1234)
    with pytest.raises(Refusal, match="belongs to uid 1234"):
        store.plan("present", MIRRORS, ["docker.io"], {"docker.quelm.example": ("a", "b")}, [],
                   certs_dir=str(tmp_path))
    # Without an account there is nothing to keep from its owner.
    assert store.plan("present", MIRRORS, ["docker.io"], {}, [], certs_dir=str(tmp_path))
