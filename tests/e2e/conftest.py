import os
import sys
from pathlib import Path

import pytest

# The harness (hosts, terminals, servers, peers) lives in support/; the test modules import
# its modules by their plain names, as if they sat beside them.
sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))

from throwaway_host import Host, ZORVO  # noqa: E402

# Modules whose fixtures every test module may name as parameters, without importing them.
pytest_plugins = ["tls"]


def pytest_sessionstart(session):
    if not ZORVO.exists():
        raise pytest.UsageError(f"{ZORVO} is not built")
    if os.geteuid() != 0:
        raise pytest.UsageError("the end-to-end tests make namespaces and must run as root")


@pytest.fixture
def host(tmp_path, request):
    """A fresh throwaway host per test; its directory stays for a failed test to be read."""
    made = Host(tmp_path / "host")
    yield made
    if request.node.rep_call.failed if hasattr(request.node, "rep_call") else False:
        print(f"throwaway host kept at {made.dir}")


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)
