"""The release program is one static executable per architecture: no program interpreter, no
shared library, so it starts on any Linux of its architecture whatever C library the host has
(a static PIE passes). A sanitizer build links the sanitizer runtimes and is not checked."""

import re
import subprocess
from pathlib import Path

import pytest

from throwaway_host import PROJECT_DIR, ZORVO, ZORVO_ARM64


def readelf(program: Path, *options: str) -> str:
    return subprocess.run(
        ["readelf", "--wide", *options, str(program)], capture_output=True, text=True, check=True
    ).stdout


def release_program(program: Path, machine: str) -> Path:
    if not program.exists():
        pytest.skip(f"{program} is not built")
    if "libasan" in readelf(program, "--dynamic"):
        pytest.skip("a sanitizer build links the sanitizer runtimes")
    assert f"Machine:                           {machine}" in readelf(program, "--file-header")
    return program


@pytest.fixture(params=[(ZORVO, "Advanced Micro Devices X86-64"), (ZORVO_ARM64, "AArch64")],
                ids=["amd64", "arm64"])
def program(request) -> Path:
    return release_program(*request.param)


@pytest.mark.parametrize(
    "program, machine, oldest, supported",
    [
        (ZORVO, "Advanced Micro Devices X86-64", "3.2.0", "x86_64 (3.2 or newer)"),
        # The C library supports no older kernel on aarch64.
        (ZORVO_ARM64, "AArch64", "3.7.0", "aarch64 (3.7 or newer)"),
    ],
    ids=["amd64", "arm64"],
)
def test_the_readme_names_the_oldest_kernel_the_program_runs_on(program, machine, oldest,
                                                                 supported):
    # The ABI tag names the oldest kernel the C library linked in was built for.
    notes = readelf(release_program(program, machine), "--notes")
    assert f"OS: Linux, ABI: {oldest}" in notes
    readme = " ".join((PROJECT_DIR / "README.md").read_text().split())
    assert supported in readme


def test_the_program_has_no_interpreter(program):
    headers = readelf(program, "--program-headers")
    assert "LOAD" in headers
    assert "INTERP" not in headers and "ld-linux" not in headers


def test_the_program_needs_no_shared_library(program):
    dynamic = readelf(program, "--dynamic")
    assert re.findall(r"\(NEEDED\)", dynamic) == []
    assert "RPATH" not in dynamic and "RUNPATH" not in dynamic


def test_the_program_relocates_itself_from_a_packed_table(program):
    # A static PIE applies its relative relocations at every start: packed (DT_RELR), the
    # table is a few KiB, where RELA entries took 24 bytes each. Only the few IRELATIVE
    # entries of the C library's ifuncs stay RELA.
    assert re.search(r"\(RELR\)\s", readelf(program, "--dynamic"))
    relocations = readelf(program, "--relocs")
    assert not re.search(r"R_(X86_64|AARCH64)_RELATIVE\b", relocations), relocations[:2000]


@pytest.mark.parametrize("args", [["check"], ["--help"], ["completion", "bash"]])
def test_the_program_opens_no_library(host, args):
    release_program(ZORVO, "Advanced Micro Devices X86-64")
    # Every file the program itself opens shows in the trace (not those of the echo that
    # check starts): no loader cache, no library, no NSS module.
    result = host.run(
        ["strace", "-e", "trace=openat,open", "-o", "/dev/stderr", str(ZORVO), *args]
    )
    assert result.returncode == 0, result.stderr.decode()
    opened = re.findall(r'open(?:at)?\([^"]*"([^"]+)"', result.stderr.decode())
    assert not [path for path in opened if re.search(r"\.so\b|ld\.so|openssl\.cnf", path)]
