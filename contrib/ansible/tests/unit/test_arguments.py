"""The names the runtime modules take as upstreams and mirror hosts: host names with an
optional :port, and nothing that would leave a directory or a TOML or YAML string."""

from __future__ import annotations

from pathlib import Path

import pytest

from ansible.module_utils import zorvo_helper_arguments as arguments

# The controller's PyYAML, which ansible-core brings; the managed hosts may lack it.
yaml = pytest.importorskip("yaml")

ROLE = Path(__file__).resolve().parents[2] / "roles" / "zorvo_helper"

NAMES = {
    "docker.io": True,
    "registry.k8s.io": True,
    "mcr.microsoft.com": True,
    "localhost:5000": True,
    "10.0.0.1:443": True,
    "x:65535": True,
    "a" * 63 + ".example": True,
    ".".join(["a" * 63] * 3) + "." + "a" * 61: True,  # 253 characters
    ".".join(["a" * 63] * 3) + "." + "a" * 62: False,  # 254
    "a" * 64 + ".example": False,
    "x:65536": False,
    "x:0": False,
    "x:": False,
    "../../../etc/cron.d": False,
    "docker.io/library": False,
    "docker.io\n": False,
    "docker.io\ninjected = 1": False,
    'quote"d.example': False,
    "del\x7f.example": False,
    "a.example.": False,
    ".a.example": False,
    "-a.example": False,
    "a-.example": False,
    "under_score.example": False,
    "https://a.example": False,
    "": False,
}


@pytest.mark.parametrize("name, good", NAMES.items(), ids=[repr(n)[:40] for n in NAMES])
def test_only_host_names_with_an_optional_port_are_taken(name, good):
    assert arguments.is_host_name(name) is good


def test_the_roles_first_check_uses_the_modules_pattern():
    role_vars = yaml.safe_load((ROLE / "vars" / "main.yml").read_text())
    assert role_vars["zorvo_helper_host_name_pattern"] == arguments.HOST_NAME_PATTERN


class Failed(Exception):
    pass


class FakeModule:
    def __init__(self, **params):
        self.params = params

    def fail_json(self, **result):
        raise Failed(result)


@pytest.mark.parametrize("params, named", [
    ({"mirrors": {"../../../etc/cron.d": "docker.quelm.example"}}, "mirrors"),
    ({"mirrors": {"docker.io": "del\x7f.example"}}, "mirrors"),
    ({"mirrors": {"docker.io": "docker.quelm.example"},
      "credential_hosts": ["docker.quelm.example", "two\nlines"]}, "credential_hosts"),
], ids=["an upstream", "a mirror host", "a credential host"])
def test_a_bad_name_fails_the_module_naming_the_parameter(params, named):
    with pytest.raises(Failed) as failed:
        arguments.check_host_names(FakeModule(**params))
    result = failed.value.args[0]
    assert result["msg"].startswith(named + " names what is no host name")
    assert result["changed"] is False and result["files"] == []
    assert "\n" not in result["msg"] and "\x7f" not in result["msg"]


def test_good_names_pass():
    arguments.check_host_names(FakeModule(mirrors={"docker.io": "docker.quelm.example"},
                                          credential_hosts=["docker.quelm.example"]))
