"""The role's file changes: the diff of a change shows the file's text escaped and its
credentials redacted."""

from __future__ import annotations

from ansible.module_utils import zorvo_helper_files as files


# Characters a terminal obeys or that reorder what it shows, as a file may hold them.
OBEYED = "\u202e\u2066\x9b31m\u2028\x1b]0;t\x07"


def test_a_diff_shows_the_files_text_escaped_and_its_credentials_redacted():
    old = f'# {OBEYED}\npassword = "pw"\n'.encode() + b"\xff\n"
    diff = files.diff_of(files.FileChange("/etc/x.toml", old, b"ok\n"), secrets=["pw"])
    assert diff["before"] == ('# \\u202e\\u2066\\u009b31m\\u2028\\x1b]0;t\\x07\n'
                              'password = "<redacted>"\n\\xff\n')
    assert diff["after"] == "ok\n"


def test_the_username_under_auth_is_no_secret():
    text = ("configs:\n  m.example:\n    auth:\n      username: fleet-admin\n"
            "      password: s3cret\n")
    assert files.redact(text) == text.replace("s3cret", '"<redacted>"')


def test_a_hosts_toml_header_of_someone_elses_is_redacted_too():
    text = ('[host."https://c.example".header]\n  Authorization = "Basic c29tZW9uZTpwdw=="\n'
            '  X-Other = "kept"\n')
    assert files.redact(text) == text.replace("c29tZW9uZTpwdw==", "<redacted>")
