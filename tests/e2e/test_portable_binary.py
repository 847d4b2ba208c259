"""The release program needs nothing of the host but its C library: the C++ runtime is linked
in, and libcurl is loaded only when the account check needs it."""

import re
import subprocess
from pathlib import Path

import pytest

from throwaway_host import ZORVO

LIBDIR = "/usr/lib/x86_64-linux-gnu"
# glibc's dynamic loader serves the thread-local storage and the unwinder's object lookup of
# the linked-in C++ runtime; libm is part of glibc too.
C_LIBRARY = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}


def needed_libraries() -> set[str]:
    dynamic = subprocess.run(
        ["readelf", "--dynamic", str(ZORVO)], capture_output=True, text=True, check=True
    ).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic))


@pytest.fixture
def release_program():
    needed = needed_libraries()
    if any(name.startswith(("libasan", "libubsan")) for name in needed):
        pytest.skip("a sanitizer build links the sanitizer runtimes")
    return needed


def test_only_the_c_library_is_linked(release_program):
    assert "libc.so.6" in release_program
    assert release_program <= C_LIBRARY, release_program - C_LIBRARY


def test_the_program_sets_no_library_search_path(release_program):
    dynamic = subprocess.run(
        ["readelf", "--dynamic", str(ZORVO)], capture_output=True, text=True, check=True
    ).stdout
    assert "RPATH" not in dynamic and "RUNPATH" not in dynamic


@pytest.fixture
def bare_host(host):
    """A host with the C library alone: no libcurl of any flavour, no C++ runtime, no shared
    libgcc."""
    for pattern in ("libcurl*", "libstdc++*", "libgcc_s*"):
        for path in Path(LIBDIR).glob(pattern):
            host.remove(str(path))
    return host


def test_the_bare_host_really_lacks_the_libraries(release_program, bare_host):
    result = bare_host.run(["/bin/sh", "-c", f"ls {LIBDIR} | grep -E '^lib(curl|stdc|gcc_s)'"])
    assert (result.returncode, result.stdout) == (1, b"")


def test_check_runs_on_a_host_without_libcurl(release_program, bare_host):
    result = bare_host.zorvo("check")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == "输出: Hello from shell!\n\n".encode()


def test_help_runs_on_a_host_without_libcurl(release_program, bare_host):
    result = bare_host.zorvo("--help")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.startswith("这个工具能帮您快速完成 检查配置、配置账号、配置镜像等操作\n".encode())
    assert "Use \"zorvo-helper [command] --help\"".encode() in result.stdout


@pytest.mark.parametrize("args", [["check"], ["--help"], ["completion", "bash"]])
def test_commands_without_the_account_check_never_look_for_libcurl(release_program, host, args):
    # Every file the program opens, and every library it asks the loader for, shows in the trace.
    result = host.run(
        ["strace", "-f", "-e", "trace=openat,open", "-o", "/dev/stderr", str(ZORVO), *args]
    )
    assert result.returncode == 0, result.stderr.decode()
    opened = result.stderr.decode()
    assert "openat(" in opened
    assert "libcurl" not in opened
