"""The Debian package, installed with dpkg or apt on a throwaway host, puts a working program, its
manual page and its completion files where the system looks for them. Its program links Debian's
shared OpenSSL, zlib, C and C++ libraries; the arm64 package's runs under qemu with the arm64
libraries of the machine (Debian's multiarch packages)."""

import gzip
import os
import re
import subprocess
from pathlib import Path

import pytest

from account_dialogue import DOCKER_HUB_QUESTION, Dialogue
from throwaway_host import PROJECT_DIR, QEMU_ARM64, Host, ZORVO, ZORVO_ARM64
from token_server import TOKEN_PATH, TokenServer

# The package is made once, by the module's fixture, for all of its tests: one worker runs them.
pytestmark = pytest.mark.xdist_group("package")

BUILD_DIR = ZORVO.parent
BUILD_DIRS = {"amd64": BUILD_DIR, "arm64": ZORVO_ARM64.parent}
PROGRAM = "/usr/bin/zorvo-helper"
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


def make_package(build_dir: Path, out: Path) -> Path:
    """The package CPack makes of a build tree."""
    config = build_dir / "CPackConfig.cmake"
    if not config.exists():
        pytest.skip(f"{build_dir} is not a CMake build directory")
    subprocess.run(
        ["cpack", "--config", str(config), "-B", str(out)], check=True, capture_output=True
    )
    (deb,) = out.glob("zorvo-helper_*.deb")
    return deb


@pytest.fixture(scope="module")
def package_file(tmp_path_factory):
    """The package of the build under test, made once for this module."""
    return make_package(BUILD_DIR, tmp_path_factory.mktemp("package"))


@pytest.fixture(scope="module")
def packages(tmp_path_factory, package_file):
    """The package of each architecture: the build under test's, and the arm64 cross build's."""
    made = {"amd64": package_file}

    def package(architecture: str) -> Path:
        if architecture not in made:
            out = tmp_path_factory.mktemp(f"package-{architecture}")
            made[architecture] = make_package(BUILD_DIRS[architecture], out)
        return made[architecture]

    return package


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


@pytest.mark.parametrize("architecture", ["amd64", "arm64"])
def test_the_package_depends_on_what_the_program_runs(packages, architecture, tmp_path):
    package_file = packages(architecture)
    fields = control_fields(package_file, "Package", "Architecture", "Depends", "Recommends")
    assert (fields["Package"], fields["Architecture"]) == ("zorvo-helper", architecture)
    depends = fields["Depends"].split(", ")
    # bash runs the process-list pipelines, ps comes from procps.
    assert depends[:2] == ["bash (>= 4.0)", "procps"], fields["Depends"]
    # The shared libraries the program links, with the versions dpkg-shlibdeps found it needs
    # (a sanitizer build also the sanitizer run-times): Debian's security updates of these
    # packages reach the program.
    libraries = [name for name in depends[2:] if not name.startswith(("libasan", "libubsan"))]
    assert sorted(name.split(" ")[0] for name in libraries) == [
        "libc6", "libgcc-s1", "libssl3", "libstdc++6", "zlib1g",
    ], fields["Depends"]
    assert all(re.fullmatch(r"\S+ \(>= [^)]+\)", name) for name in libraries), fields["Depends"]
    assert program_interpreter(package_file, tmp_path)
    # Only the account check needs the certificate authorities.
    assert fields["Recommends"] == "ca-certificates", fields["Recommends"]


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


@pytest.mark.parametrize(
    "program",
    [ZORVO, ZORVO_ARM64, ZORVO.parent / "dynamic" / "zorvo-helper",
     ZORVO_ARM64.parent / "dynamic" / "zorvo-helper"],
    ids=["amd64", "arm64", "amd64-packaged", "arm64-packaged"],
)
def test_the_program_is_built_hardened(program):
    """A PIE (the portable programs a static one) with full RELRO, built from code compiled
    with the stack protector and with the C library's fortified calls. hardening-check reads
    these from the dynamic symbols a static program has none of, so the program and the layers'
    archives are read directly."""
    if not program.exists():
        pytest.skip(f"{program} is not built")

    def read(*command: str) -> str:
        return subprocess.run(command, capture_output=True, text=True, check=True).stdout

    headers = read("readelf", "--file-header", "--program-headers", "--dynamic", str(program))
    assert "DYN (Position-Independent Executable file)" in headers
    assert "GNU_RELRO" in headers
    assert re.search(r"\(FLAGS\)\s+BIND_NOW", headers), headers
    assert re.search(r"\(FLAGS_1\)\s+Flags: NOW PIE", headers), headers

    tree = program.parent.parent if program.parent.name == "dynamic" else program.parent
    archives = sorted(str(path) for path in tree.glob("src/*/lib*.a"))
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
    # A development build's commit hash would not fit the footer beside the date: the page
    # names it by its number of commits.
    shown = re.sub(r"\.g[0-9a-f]{12}", "", version.stdout.decode())
    footer = page.rstrip("\n").rsplit("\n", 1)[1]
    assert re.fullmatch(rf"zorvo-helper {re.escape(shown)} +[0-9-]{{10}} +ZORVO-HELPER\(1\)",
                        footer), footer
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


# ---- installed with apt, as the README says -------------------------------------------------

# The libraries the packaged program links, by the Debian package each must come from.
LINKED = {
    "libssl.so.3": "libssl3", "libcrypto.so.3": "libssl3", "libz.so.1": "zlib1g",
    "libstdc++.so.6": "libstdc++6", "libgcc_s.so.1": "libgcc-s1", "libc.so.6": "libc6",
}
LOADER = {"amd64": "/lib64/ld-linux-x86-64.so.2", "arm64": "/lib/ld-linux-aarch64.so.1"}


class InstalledProgram:
    """The host's /usr/bin/zorvo-helper, run as the host runs it: natively, or the arm64 one
    under qemu's user-mode emulator (which takes the arm64 loader and libraries from the host's
    own files); a Dialogue drives it as it drives the build's program."""

    def __init__(self, host: Host, architecture: str):
        self.host = host
        self.dir = host.dir
        self.architecture = architecture
        self.runner = [str(QEMU_ARM64)] if architecture == "arm64" else []

    def run(self, *args: str) -> subprocess.CompletedProcess:
        return self.host.run([*self.runner, PROGRAM, *args])

    def spawn_zorvo(self, *args: str, env: dict | None = None):
        return self.host.spawn([*self.runner, PROGRAM, *args], env=env)

    def libraries(self) -> dict[str, str]:
        """The path each shared library of the program resolves to, as the loader lists them."""
        listed = self.host.run([*self.runner, LOADER[self.architecture], "--list", PROGRAM])
        assert listed.returncode == 0, listed.stderr.decode()
        return dict(re.findall(r"^\s*(\S+) => (\S+) \(0x", listed.stdout.decode(), re.M))


@pytest.fixture(scope="module", params=["amd64", "arm64"])
def apt_installed(request, tmp_path_factory, packages, pki) -> InstalledProgram:
    """A host with the package of one architecture installed by `apt install ./FILE.deb` (what
    it depends on is on the machine already: the host has no network), and the test token
    server standing by."""
    architecture = request.param
    package_file = packages(architecture)
    host = Host(tmp_path_factory.mktemp(f"apt-{architecture}") / "host")
    host.write(f"/opt/zorvo-test/{package_file.name}", package_file.read_bytes())
    result = host.run(["apt-get", "install", "-y", "-q", "--no-install-recommends",
                       f"/opt/zorvo-test/{package_file.name}"], timeout=300)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()
    TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k", "expires": 60}}}).install(host)
    return InstalledProgram(host, architecture)


def test_the_packaged_program_links_debians_shared_libraries(apt_installed):
    """ldd's list: each library the program needs is the file of Debian's package (of the
    program's architecture) that security updates replace."""
    resolved = apt_installed.libraries()
    assert LINKED.keys() <= resolved.keys(), resolved
    multiarch = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}
    for name, package in LINKED.items():
        owner = apt_installed.host.run(
            ["dpkg-query", "-S", os.path.realpath(resolved[name]).replace("/usr/lib/", "*/lib/")]
        )
        owners = owner.stdout.decode()
        assert f"{package}:{apt_installed.architecture}: " in owners, (name, owners)
        assert f"/{multiarch[apt_installed.architecture]}/" in resolved[name], resolved[name]


def test_the_packaged_program_checks_an_account(apt_installed):
    """The whole TLS path through Debian's libssl3: a GET to the test token server, its
    certificate checked against the host's CA bundle, the token accepted."""
    result = apt_installed.run("check")
    assert (result.returncode, result.stderr) == (0, b"")
    dialogue = Dialogue(apt_installed)
    dialogue.sign_in("alice", "s3cret-Pa55")
    dialogue.expect(DOCKER_HUB_QUESTION)
    dialogue.child.sendcontrol("c")
    dialogue.finish()
    [request] = TokenServer.requests(apt_installed.host)
    assert request["target"] == f"{TOKEN_PATH}?account=alice"


# ---- what the package says of itself --------------------------------------------------------


def test_the_package_version_tells_the_build_from_a_release(package_file):
    """A development build's version sorts below the next release and above the one it
    follows in dpkg's order; a release's is the one CHANGELOG.md names first."""
    version = control_fields(package_file, "Package", "Version")["Version"]
    changelog = (PROJECT_DIR / "CHANGELOG.md").read_text()
    released = re.search(r"^## \[([0-9]+\.[0-9]+\.[0-9]+)\] - ", changelog, re.M).group(1)
    if version == released:
        return
    major, minor, patch = released.split(".")
    following = f"{major}.{minor}.{int(patch) + 1}"
    assert re.fullmatch(rf"{re.escape(following)}~dev(\.[0-9]+\.g[0-9a-f]{{12}}(\.dirty)?)?",
                        version), version

    def lower(a: str, b: str) -> bool:
        return subprocess.run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0

    assert lower(released, version) and lower(version, following), version
    assert package_file.name == f"zorvo-helper_{version}_amd64.deb"


@pytest.mark.parametrize("given", ["", "86400"], ids=["empty", "given"])
def test_source_date_epoch_dates_the_package_and_an_empty_one_counts_as_unset(tmp_path, given):
    """Unset, the package's times are the sources' (the commit's): an empty SOURCE_DATE_EPOCH
    makes the same bytes; a time given is every entry's time."""
    config = BUILD_DIR / "CPackConfig.cmake"
    if not config.exists():
        pytest.skip(f"{BUILD_DIR} is not a CMake build directory")
    unset = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    made = {}
    for name, env in [("unset", unset), ("given", {**unset, "SOURCE_DATE_EPOCH": given})]:
        out = tmp_path / name
        subprocess.run(["cpack", "--config", str(config), "-B", str(out)], env=env, check=True,
                       capture_output=True)
        (made[name],) = out.glob("zorvo-helper_*.deb")
    if given == "":
        assert made["given"].read_bytes() == made["unset"].read_bytes()
    else:
        listing = subprocess.run(["dpkg-deb", "--contents", str(made["given"])],
                                 capture_output=True, text=True, check=True).stdout
        assert {line.split()[3] for line in listing.splitlines()} == {"1970-01-02"}


def dep5_paragraphs(text: str) -> list[dict[str, str]]:
    """The paragraphs of a machine-readable copyright file, each field's lines joined."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields: dict[str, str] = {}
        name = None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                fields[name] += "\n" + line[1:]
            else:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def test_the_copyright_file_names_every_component_with_its_licence(package_file, tmp_path):
    subprocess.run(["dpkg-deb", "-x", str(package_file), str(tmp_path)], check=True)
    paragraphs = dep5_paragraphs((tmp_path / "usr/share/doc/zorvo-helper/copyright").read_text())
    header, files = paragraphs[0], [p for p in paragraphs if "Files" in p]
    assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    licences = {p["Files"].split()[0]: p["License"].split("\n")[0] for p in files}
    assert licences == {
        "*": "Expat",
        "/usr/include/openssl/*": "Apache-2.0",
        "/usr/include/zlib.h": "Zlib",
        "/usr/include/*.h": "LGPL-2.1+",
        "/usr/include/c++/*": "GPL-3+ with GCC-exception-3.1 exception",
        "/usr/include/boost/*": "BSL-1.0",
        "/usr/include/nlohmann/*": "Expat",
    }
    assert all(p["Copyright"] for p in files)
    # Every licence named has its text: in its Files paragraph, or a paragraph of its own that
    # gives it or names Debian's copy of it.
    texts = {p["License"].split("\n")[0]: p["License"] for p in paragraphs
             if "License" in p and "\n" in p["License"]}
    assert set(licences.values()) <= texts.keys()
    assert "GCC RUNTIME LIBRARY EXCEPTION" in texts["GPL-3+ with GCC-exception-3.1 exception"]
    for name, common in [("Apache-2.0", "Apache-2.0"), ("LGPL-2.1+", "LGPL-2.1"),
                         ("GPL-3+ with GCC-exception-3.1 exception", "GPL-3")]:
        assert f"/usr/share/common-licenses/{common}." in texts[name]


def test_the_licenses_file_holds_every_licence_text():
    """LICENSES, which release.sh puts beside the static programs, holds the full texts."""
    licenses = BUILD_DIR / "LICENSES"
    if not licenses.exists():
        pytest.skip(f"{BUILD_DIR} is not a CMake build directory")
    text = licenses.read_text()
    for part in [
        (PROJECT_DIR / "LICENSE").read_text().strip(),
        Path("/usr/share/doc/libssl-dev/copyright").read_text().strip(),
        Path("/usr/share/doc/zlib1g-dev/copyright").read_text().strip(),
        Path("/usr/share/doc/libc6-dev/copyright").read_text().strip(),
        Path("/usr/share/doc/libstdc++-12-dev/copyright").read_text().strip(),
        Path("/usr/share/doc/nlohmann-json3-dev/copyright").read_text().strip(),
        "Boost Software License - Version 1.0 - August 17th, 2003",
        Path("/usr/share/common-licenses/Apache-2.0").read_text().strip(),
        Path("/usr/share/common-licenses/LGPL-2.1").read_text().strip(),
        Path("/usr/share/common-licenses/GPL-3").read_text().strip(),
    ]:
        assert part in text, part[:200]
