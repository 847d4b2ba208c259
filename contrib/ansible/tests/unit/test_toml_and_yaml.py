"""What the role writes into TOML and YAML reads back as written."""

from __future__ import annotations

import tomllib

import pytest

from ansible.module_utils import zorvo_helper_k3s_config as k3s
from ansible.module_utils import zorvo_helper_toml as toml

# The controller's PyYAML, which ansible-core brings; the managed hosts may lack it.
yaml = pytest.importorskip("yaml")

STRINGS = ["plain", 'a "quote" and \\ back', "tab\tnew\nline\r", "del\x7f", "\x00\x01\x1f",
           "é ü \u2028 \U0001f600"]


@pytest.mark.parametrize("text", STRINGS, ids=[repr(s) for s in STRINGS])
def test_a_quoted_string_reads_back_as_itself(text):
    quoted = toml.quote(text)
    assert "\x7f" not in quoted
    assert tomllib.loads("key = " + quoted)["key"] == text
    assert tomllib.loads("[%s]\n" % toml.key_path(["a", text]))["a"][text] == {}


def test_registries_yaml_keeps_the_files_key_order():
    tree = {"mirrors": {"z.example": {"endpoint": ["https://m.example"]},
                        "a.example": {"endpoint": ["https://n.example"]}},
            "configs": {"m.example": {"auth": {"username": "u", "password": "p"}}}}
    text = k3s.dump(tree)
    assert yaml.safe_load(text) == tree
    keys = ["mirrors:", "  z.example:", "  a.example:", "configs:", "  m.example:"]
    assert [line for line in text.splitlines() if line in keys] == keys
