"""A replaced file keeps its owner, ACL, SELinux label and other extended attributes, with the
role's mode; a backup is no more readable than the file that replaces it. Run as root on a
file system that keeps extended attributes (the checkout's temporary directory)."""

from __future__ import annotations

import os
import stat
import subprocess

import pytest

from ansible.module_utils import zorvo_helper_files as files

LABEL = b"system_u:object_r:container_config_t:s0"


def attributes(path):
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}


def acl(path):
    return subprocess.run(["getfacl", "-c", "-p", str(path)], capture_output=True, text=True,
                          check=True).stdout


@pytest.fixture
def labelled(tmp_path):
    def make(name, text, mode):
        path = tmp_path / name
        path.write_text(text)
        path.chmod(mode)
        subprocess.run(["setfacl", "-m", "u:nobody:r", str(path)], check=True)
        try:
            os.setxattr(path, "security.selinux", LABEL)
        except OSError as error:
            pytest.skip(f"{tmp_path} keeps no security.selinux: {error}")
        os.setxattr(path, "user.zorvo-test", b"kept")
        os.chown(path, 1234, 5678)
        return path
    return make


@pytest.mark.parametrize("name, mode", [("config.toml", 0o644), ("registries.yaml", 0o600)])
def test_a_replaced_file_keeps_its_acl_label_and_owner(labelled, name, mode):
    path = labelled(name, "old = 1\n", 0o644)
    before = attributes(path)
    change = files.FileChange(str(path), path.read_bytes(), b"new = 2\n", mode=mode,
                              backup=True)
    backups = files.apply([change])
    assert path.read_bytes() == b"new = 2\n"
    assert attributes(path).keys() == before.keys()
    assert os.getxattr(path, "security.selinux") == LABEL
    assert os.getxattr(path, "user.zorvo-test") == b"kept"
    assert "user:nobody:r--" in acl(path)
    info = path.stat()
    assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (1234, 5678, mode)
    if mode == 0o600:
        # The role's mode narrows what the ACL grants: nobody reads credentials.
        assert "mask::---" in acl(path)
    (backup,) = backups
    assert os.getxattr(backup, "security.selinux") == LABEL


def test_a_backup_of_a_file_that_gets_credentials_is_0600(tmp_path):
    path = tmp_path / "registries.yaml"
    path.write_text('configs:\n  m.example:\n    auth: {username: u, password: "by hand"}\n')
    path.chmod(0o644)
    change = files.FileChange(str(path), path.read_bytes(), b"configs: {}\n", mode=0o600,
                              backup=True)
    (backup,) = files.apply([change])
    assert stat.S_IMODE(os.stat(backup).st_mode) == 0o600
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert open(backup, "rb").read().startswith(b"configs:\n  m.example")


def test_a_backup_of_a_file_taken_away_keeps_its_mode(tmp_path):
    path = tmp_path / "hosts.toml"
    path.write_text("server = 1\n")
    path.chmod(0o640)
    (backup,) = files.apply([files.FileChange(str(path), path.read_bytes(), None, backup=True)])
    assert not path.exists()
    assert stat.S_IMODE(os.stat(backup).st_mode) == 0o640
