"""The Debian package, installed with dpkg on a throwaway host, puts a working program, its
manual page and its completion files where the system looks for them."""

import gzip
import os
import re
import subprocess

import pytest

from throwaway_host import Host, ZORVO, ZORVO_ARM64

# The package is made once, by the module's fixture, for all of its tests: one worker runs them.
pytestmark = pytest.mark.xdist_group("package")

BUILD_DIR = ZORVO.parent
PACKAGE = "/opt/zorvo-test/zorvo-helper.deb"
INSTALLED_FILES = [
    "/usr/bin/zorvo-helper",
    "/usr/share/bash-completion/completions/zorvo-helper",
    "/usr/share/zsh/vendor-completions/_zorvo-helper",
    "/usr/share/fish/vendor_completions.d/zorvo-helper.fish",
    "/usr/share/man/man1/zorvo-helper.1.gz",
    "/usr/share/doc/zorvo-helper/copyright",
    "/usr/share/doc/zorvo-helper/changelog.gz",
    "/usr/share/lintian/overrides/zorvo-helper",
]


@pytest.fixture(scope="module")
def package_file(tmp_path_factory):
    """The package CPack makes of the build under test, made once for this module."""
    config = BUILD_DIR / "CPackConfig.cmake"
    if not config.exists():
        pytest.skip(f"{BUILD_DIR} is not a CMake build directory")
    out = tmp_path_factory.mktemp("package")
    subprocess.run(
        ["cpack", "--config", str(config), "-B", str(out)], check=True, capture_output=True
    )
    (deb,) = out.glob("zorvo-helper_*.deb")
    return deb


@pytest.mark.parametrize(
    "prefix, zsh_directory",
    [
        # Debian's zsh reads packaged completions from vendor-completions alone.
        ("/usr", "share/zsh/vendor-completions"),
        ("/usr/local", "share/zsh/site-functions"),
        ("/opt/zorvo", "share/zsh/site-functions"),
    ],
)
def test_cmake_install_puts_every_file_under_the_prefix(tmp_path, prefix, zsh_directory):
    if not (BUILD_DIR / "cmake_install.cmake").exists():
        pytest.skip(f"{BUILD_DIR} is not a CMake build directory")
    subprocess.run(
        ["cmake", "--install", str(BUILD_DIR), "--prefix", prefix],
        env={**os.environ, "DESTDIR": str(tmp_path)}, check=True, capture_output=True,
    )
    files = sorted("/" + str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_file())
    assert files == sorted(
        f"{prefix}/{path}"
        for path in [
            "bin/zorvo-helper",
            "share/bash-completion/completions/zorvo-helper",
            f"{zsh_directory}/_zorvo-helper",
            "share/fish/vendor_completions.d/zorvo-helper.fish",
            "share/man/man1/zorvo-helper.1.gz",
            "share/doc/zorvo-helper/copyright",
            "share/doc/zorvo-helper/changelog.gz",
            "share/lintian/overrides/zorvo-helper",
        ]
    )


def install(host: Host, package_file) -> Host:
    host.write(PACKAGE, package_file.read_bytes())
    result = host.run(["dpkg", "-i", PACKAGE])
    assert result.returncode == 0, result.stderr.decode()
    return host


@pytest.fixture(scope="module")
def installed(tmp_path_factory, package_file):
    """One host for the tests that only look: dpkg takes seconds to read its database."""
    return install(Host(tmp_path_factory.mktemp("installed") / "host"), package_file)


def control_fields(package_file, *names: str) -> dict[str, str]:
    fields = subprocess.run(
        ["dpkg-deb", "--field", str(package_file), *names],
        capture_output=True, text=True, check=True,
    ).stdout
    return dict(line.split(": ", 1) for line in fields.splitlines())


def program_interpreter(package_file, tmp_path) -> bool:
    subprocess.run(["dpkg-deb", "-x", str(package_file), str(tmp_path)], check=True)
    headers = subprocess.run(
        ["readelf", "--program-headers", str(tmp_path / "usr/bin/zorvo-helper")],
        capture_output=True, text=True, check=True,
    ).stdout
    return "INTERP" in headers


def test_the_package_depends_on_what_the_program_runs(package_file, tmp_path):
    fields = control_fields(package_file, "Package", "Depends", "Recommends")
    assert fields["Package"] == "zorvo-helper"
    depends = fields["Depends"].split(", ")
    # bash runs the process-list pipelines, ps comes from procps.
    assert depends[:2] == ["bash (>= 4.0)", "procps"], fields["Depends"]
    # A dynamic program also needs the C library, a sanitizer build the sanitizer runtimes; a
    # static one nothing more.
    libraries = [name for name in depends[2:] if not name.startswith(("libasan", "libubsan"))]
    if program_interpreter(package_file, tmp_path):
        assert len(libraries) == 1 and libraries[0].startswith("libc6 (>= "), fields["Depends"]
    else:
        assert libraries == [], fields["Depends"]
    assert fields["Recommends"].startswith("ca-certificates"), fields["Recommends"]


def test_the_packaged_changelog_is_of_this_version(package_file, tmp_path):
    subprocess.run(["dpkg-deb", "-x", str(package_file), str(tmp_path)], check=True)
    changelog = tmp_path / "changelog"
    with gzip.open(tmp_path / "usr/share/doc/zorvo-helper/changelog.gz") as packed:
        changelog.write_bytes(packed.read())
    parsed = subprocess.run(
        ["dpkg-parsechangelog", "-l", str(changelog), "-S", "Version"],
        capture_output=True, text=True, check=True,
    ).stdout
    assert parsed.strip() == control_fields(package_file, "Package", "Version")["Version"]


@pytest.mark.parametrize("program", [ZORVO, ZORVO_ARM64], ids=["amd64", "arm64"])
def test_the_program_is_built_hardened(program):
    """A static PIE with full RELRO, built from code compiled with the stack protector and with
    the C library's fortified calls. hardening-check reads these from the dynamic symbols a
    static program has none of, so the program and the layers' archives are read directly."""
    if not program.exists():
        pytest.skip(f"{program} is not built")

    def read(*command: str) -> str:
        return subprocess.run(command, capture_output=True, text=True, check=True).stdout

    headers = read("readelf", "--file-header", "--program-headers", "--dynamic", str(program))
    assert "DYN (Position-Independent Executable file)" in headers
    assert "GNU_RELRO" in headers
    assert re.search(r"\(FLAGS\)\s+BIND_NOW", headers), headers
    assert re.search(r"\(FLAGS_1\)\s+Flags: NOW PIE", headers), headers

    archives = sorted(str(path) for path in program.parent.glob("src/*/lib*.a"))
    assert archives, f"no layer archives in {program.parent}"
    called = set(re.findall(r" U (__\w+_chk|__stack_chk_fail)$", read("nm", *archives), re.M))
    assert "__stack_chk_fail" in called
    if "libasan" not in read("readelf", "--dynamic", str(program)):
        # The sanitizers check those calls their own way, so their build is not fortified.
        assert called - {"__stack_chk_fail"}, "no fortified call in the project's code"


def test_dpkg_installs_every_file(installed):
    status = installed.run(["dpkg-query", "--show", "--showformat=${Status}", "zorvo-helper"])
    assert status.stdout == b"install ok installed"
    listed = installed.run(["dpkg", "--listfiles", "zorvo-helper"]).stdout.decode().split("\n")
    for path in INSTALLED_FILES:
        assert path in listed
        assert installed.exists(path), path
    assert installed.stat("/usr/bin/zorvo-helper").st_mode & 0o777 == 0o755


def test_the_installed_program_runs_from_path(installed):
    result = installed.run(["zorvo-helper", "check"])
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == "输出: Hello from shell!\n\n".encode()
    result = installed.run(["zorvo-helper", "--help"])
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.startswith("这个工具能帮您快速完成 检查配置、配置账号、配置镜像等操作\n".encode())


def test_man_finds_the_manual_page(installed):
    result = installed.run(
        ["man", "--pager=cat", "zorvo-helper"], env=installed.env(MANWIDTH="80")
    )
    assert result.returncode == 0, result.stderr.decode()
    page = result.stdout.decode()
    assert "zorvo-helper - set Docker up to use the Quelm registry mirror" in page
    version = installed.run(["dpkg-query", "--show", "--showformat=${Version}", "zorvo-helper"])
    assert f"zorvo-helper {version.stdout.decode()}" in page
    headings = re.findall(r"^([A-Z][A-Z ]+)$", page, re.M)
    assert headings == [
        "NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT", "FILES",
        "EXIT STATUS", "DIAGNOSTICS", "NOTES", "EXAMPLES", "SECURITY", "SEE ALSO",
    ]
    # The one file the tool may leave beside the daemon's.
    assert "/etc/docker/daemon.json.bak-YYYYMMDD-HHMMSS" in page


def test_dpkg_removes_every_file(host, package_file):
    install(host, package_file)
    result = host.run(["dpkg", "--purge", "zorvo-helper"])
    assert result.returncode == 0, result.stderr.decode()
    for path in INSTALLED_FILES:
        assert not host.exists(path), path


BASH_RC = """\
PS1='$ '
source /usr/share/bash-completion/bash_completion
"""


@pytest.mark.parametrize(
    "typed, completed",
    [
        ("ch", "check "),
        ("remove:", "remove:mirror "),
        ("config:m", "config:mirror "),
        ("completion z", "completion zsh "),
    ],
)
def test_bash_completes_the_installed_program(installed, typed, completed):
    # bash-completion loads the file named after the command from its directory on first use.
    installed.write("/opt/zorvo-test/bashrc", BASH_RC)
    shell = installed.spawn(["bash", "--rcfile", "/opt/zorvo-test/bashrc", "-i"])
    shell.expect_exact("$ ")
    shell.send(f"zorvo-helper {typed}\t")
    shell.expect_exact(f"zorvo-helper {completed}")
    shell.close(force=True)


def test_bash_runs_the_completed_command(installed):
    installed.write("/opt/zorvo-test/bashrc", BASH_RC)
    shell = installed.spawn(["bash", "--rcfile", "/opt/zorvo-test/bashrc", "-i"])
    shell.expect_exact("$ ")
    shell.send("zorvo-helper ch\t\r")
    shell.expect_exact("输出: Hello from shell!".encode())
    shell.close(force=True)


def test_zsh_finds_the_installed_completion(installed):
    # compinit reads every completion function on the fpath, as an interactive zsh does.
    script = "autoload -Uz compinit && compinit -u -D && print -r -- $_comps[zorvo-helper]"
    result = installed.run(["zsh", "-fc", script])
    assert result.stdout == b"_zorvo-helper\n", result.stderr.decode()


def test_fish_completes_the_installed_program(installed):
    result = installed.run(["fish", "-c", "complete --do-complete 'zorvo-helper config:'"])
    names = [line.split("\t")[0] for line in result.stdout.decode().splitlines()]
    assert names == ["config:account", "config:mirror"], result.stdout.decode()
