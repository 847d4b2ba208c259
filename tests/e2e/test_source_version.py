"""The version a build carries, from what its sources are: the release's own on the commit of its
tag, a development build's that dpkg sorts between that release and the next elsewhere, read from
git (or from a source archive's files), never from the clock. cmake/SourceVersion.cmake decides;
each case gives it sources made in a throwaway directory."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from throwaway_host import PROJECT_DIR

MODULE = PROJECT_DIR / "cmake" / "SourceVersion.cmake"
PROJECT_VERSION = "1.1.0"
NEXT = "1.1.1"
FALLBACK_EPOCH = 1797724800  # 2026-12-20, the release's day
# The commits' time: fixed, so that a test can tell it from the clock's.
COMMIT_TIME = 1798866245  # 2027-01-02 05:04:05 UTC

DRIVER = """\
include({module})
zorvo_source_version("${{SOURCE}}" {version} {fallback})
message("${{ZORVO_PACKAGE_VERSION}}|${{ZORVO_IS_RELEASE}}|${{ZORVO_SOURCE_EPOCH}}|${{ZORVO_SOURCE_COMMIT}}")
"""


def source_version(source: Path, tmp_path: Path, **environment: str) -> dict:
    """What the module makes of the sources: version, release, epoch and commit."""
    driver = tmp_path / "driver.cmake"
    driver.write_text(DRIVER.format(module=MODULE, version=PROJECT_VERSION,
                                    fallback=FALLBACK_EPOCH))
    # No git settings of the machine's user: HOME is the test's.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("GIT_", "SOURCE_DATE"))}
    env["HOME"] = str(tmp_path)
    result = subprocess.run(
        ["cmake", f"-DSOURCE={source}", "-P", str(driver)],
        env={**env, **environment}, capture_output=True, text=True,
    )
    if result.returncode != 0:
        return {"error": result.stderr}
    *said, answer = result.stderr.strip().split("\n")
    version, release, epoch, commit = answer.split("|")
    made = {"version": version, "release": release, "epoch": int(epoch), "commit": commit}
    return {**made, "warning": "\n".join(said)} if said else made


def git(repository: Path, *args: str) -> str:
    stamp = f"@{COMMIT_TIME} +0000"
    env = {
        "PATH": os.environ["PATH"], "HOME": str(repository),
        "GIT_AUTHOR_NAME": "a", "GIT_AUTHOR_EMAIL": "a@example.org",
        "GIT_COMMITTER_NAME": "a", "GIT_COMMITTER_EMAIL": "a@example.org",
        "GIT_AUTHOR_DATE": stamp, "GIT_COMMITTER_DATE": stamp,
    }
    return subprocess.run(["git", "-C", str(repository), *args], env=env, check=True,
                          capture_output=True, text=True).stdout.strip()


def repository(directory: Path, commits: int = 1) -> Path:
    directory.mkdir(parents=True)
    git(directory, "init", "-q")
    for number in range(commits):
        (directory / "file").write_text(f"{number}\n")
        git(directory, "add", "file")
        git(directory, "commit", "-q", "-m", f"commit {number}")
    return directory


def head(directory: Path) -> str:
    return git(directory, "rev-parse", "HEAD")


def development(directory: Path, suffix: str = "") -> str:
    count = git(directory, "rev-list", "--count", "HEAD")
    return f"{NEXT}~dev.{count}.g{head(directory)[:12]}{suffix}"


def dpkg_sorts(lower: str, higher: str) -> bool:
    return subprocess.run(["dpkg", "--compare-versions", lower, "lt", higher]).returncode == 0


# ---- from git ------------------------------------------------------------------------------


def untagged(d):
    repository(d, commits=3)
    return development(d), "FALSE"


def tagged(d):
    repository(d)
    git(d, "tag", f"v{PROJECT_VERSION}")
    return PROJECT_VERSION, "TRUE"


def tagged_annotated(d):
    repository(d)
    git(d, "tag", "-a", "-m", "release", f"v{PROJECT_VERSION}")
    return PROJECT_VERSION, "TRUE"


def tagged_with_a_change(d):
    repository(d)
    git(d, "tag", f"v{PROJECT_VERSION}")
    (d / "file").write_text("changed\n")
    return development(d, ".dirty"), "FALSE"


def tagged_with_a_change_added(d):
    repository(d)
    git(d, "tag", f"v{PROJECT_VERSION}")
    (d / "file").write_text("changed\n")
    git(d, "add", "file")
    return development(d, ".dirty"), "FALSE"


def tagged_with_an_untracked_file(d):
    # As with git describe --dirty: a file git does not track (a build tree) changes nothing.
    repository(d)
    git(d, "tag", f"v{PROJECT_VERSION}")
    (d / "notes.txt").write_text("mine\n")
    return PROJECT_VERSION, "TRUE"


def after_the_tag(d):
    repository(d)
    git(d, "tag", f"v{PROJECT_VERSION}")
    (d / "file").write_text("next\n")
    git(d, "commit", "-q", "-am", "after")
    return development(d), "FALSE"


def tagged_for_another_release(d):
    repository(d)
    git(d, "tag", "v1.0.0")
    git(d, "tag", "1.1.0")
    return development(d), "FALSE"


@pytest.mark.parametrize(
    "make",
    [untagged, tagged, tagged_annotated, tagged_with_a_change, tagged_with_a_change_added,
     tagged_with_an_untracked_file, after_the_tag, tagged_for_another_release],
)
def test_a_checkout_is_named_by_its_commit(tmp_path, make):
    source = tmp_path / "zorvo-helper"
    expected, release = make(source)
    assert source_version(source, tmp_path) == {
        "version": expected, "release": release, "epoch": COMMIT_TIME, "commit": head(source),
    }


def test_the_same_commit_has_the_same_version_in_another_clone(tmp_path):
    first = repository(tmp_path / "first", commits=4)
    second = tmp_path / "elsewhere" / "second"
    subprocess.run(["git", "clone", "-q", str(first), str(second)], check=True)
    assert source_version(first, tmp_path) == source_version(second, tmp_path)


# ---- from an archive, or from nothing -------------------------------------------------------


def unpacked(source: Path, version: str | None, timestamp: str | None = None) -> Path:
    source.mkdir(parents=True)
    (source / "CMakeLists.txt").write_text("# the sources\n")
    if version is not None:
        (source / ".tarball-version").write_text(version + "\n")
    if timestamp is not None:
        (source / ".tarball-timestamp").write_text(timestamp + "\n")
    return source


@pytest.mark.parametrize(
    "version, timestamp, expected",
    [
        (f"{NEXT}~dev.391.g52343d686264", "1798866245",
         {"version": f"{NEXT}~dev.391.g52343d686264", "release": "FALSE", "epoch": 1798866245}),
        (PROJECT_VERSION, "1797800000",
         {"version": PROJECT_VERSION, "release": "TRUE", "epoch": 1797800000}),
        # Without a time: the release's day.
        (f"{NEXT}~dev.5.gabcdefabcdef", None,
         {"version": f"{NEXT}~dev.5.gabcdefabcdef", "release": "FALSE", "epoch": FALLBACK_EPOCH}),
        # Nothing tells which commit: a development build all the same.
        (None, None, {"version": f"{NEXT}~dev", "release": "FALSE", "epoch": FALLBACK_EPOCH}),
    ],
    ids=["development", "release", "no-timestamp", "plain-copy"],
)
def test_sources_without_git_are_named_by_their_archive(tmp_path, version, timestamp, expected):
    source = unpacked(tmp_path / "zorvo-helper", version, timestamp)
    assert source_version(source, tmp_path) == {**expected, "commit": ""}


@pytest.mark.parametrize(
    "version, timestamp",
    [("1.0.0", "1"), (f"{NEXT}~dev.1.gxyz", "1"), ("1.1.1", "1"), (f"{NEXT}~dev.1.gabc", "soon")],
)
def test_an_archive_of_another_version_is_refused(tmp_path, version, timestamp):
    source = unpacked(tmp_path / "zorvo-helper", version, timestamp)
    assert "error" in source_version(source, tmp_path)


def test_an_archive_unpacked_inside_another_checkout_is_not_that_checkouts_commit(tmp_path):
    outer = repository(tmp_path / "other-project", commits=2)
    git(outer, "tag", f"v{PROJECT_VERSION}")
    inner = unpacked(outer / "vendor" / "zorvo-helper", None)
    assert source_version(inner, tmp_path) == {
        "version": f"{NEXT}~dev", "release": "FALSE", "epoch": FALLBACK_EPOCH, "commit": "",
    }


def test_a_checkout_git_will_not_read_is_named_as_no_commits_and_said_so(tmp_path):
    """root building another user's checkout: git refuses it (safe.directory)."""
    source = repository(tmp_path / "zorvo-helper")
    git(source, "tag", f"v{PROJECT_VERSION}")
    for directory, _, files in os.walk(source):
        os.chown(directory, 65534, 65534)
        for name in files:
            os.chown(os.path.join(directory, name), 65534, 65534)
    found = source_version(source, tmp_path)
    assert found["version"] == f"{NEXT}~dev" and found["commit"] == ""
    assert "git cannot read the checkout" in found["warning"]


# ---- the time ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "given, epoch",
    [(None, COMMIT_TIME), ("", COMMIT_TIME), ("1234567890", 1234567890)],
    ids=["unset", "empty", "given"],
)
def test_source_date_epoch_wins_and_an_empty_one_counts_as_unset(tmp_path, given, epoch):
    source = repository(tmp_path / "zorvo-helper")
    environment = {} if given is None else {"SOURCE_DATE_EPOCH": given}
    assert source_version(source, tmp_path, **environment)["epoch"] == epoch


def test_a_source_date_epoch_that_is_no_number_is_refused(tmp_path):
    source = repository(tmp_path / "zorvo-helper")
    assert "SOURCE_DATE_EPOCH" in source_version(source, tmp_path, SOURCE_DATE_EPOCH="soon")["error"]


# ---- dpkg's order --------------------------------------------------------------------------


def test_development_builds_sort_between_the_release_and_the_next(tmp_path):
    source = repository(tmp_path / "zorvo-helper")
    git(source, "tag", f"v{PROJECT_VERSION}")
    versions = [source_version(source, tmp_path)["version"]]
    for number in range(3):
        (source / "file").write_text(f"later {number}\n")
        git(source, "commit", "-q", "-am", f"later {number}")
        versions.append(source_version(source, tmp_path)["version"])
    (source / "file").write_text("not committed\n")
    versions.append(source_version(source, tmp_path)["version"])
    assert versions[0] == PROJECT_VERSION
    assert versions[-1].endswith(".dirty")
    # Each later build sorts above the one before it, and all of them below the next release,
    # whichever it is.
    for lower, higher in zip(versions, versions[1:]):
        assert dpkg_sorts(lower, higher), (lower, higher)
    for version in versions[1:] + [f"{NEXT}~dev"]:
        assert dpkg_sorts(PROJECT_VERSION, version), version
        for release in (NEXT, "1.2.0", "2.0.0"):
            assert dpkg_sorts(version, release), (version, release)


def test_the_build_under_test_carries_the_version_of_its_checkout():
    """The tree the other tests use, configured from this checkout."""
    cache = Path(os.environ.get("ZORVO_BIN", PROJECT_DIR / "build" / "zorvo-helper")).parent
    entries = (cache / "CMakeCache.txt")
    if not entries.exists() or shutil.which("git") is None:
        pytest.skip("no CMake build of this checkout")
    lines = dict(line.split("=", 1) for line in entries.read_text().splitlines()
                 if line.startswith("ZORVO_") and "=" in line)
    version = lines["ZORVO_PACKAGE_VERSION:INTERNAL"]
    commit = subprocess.run(["git", "-C", str(PROJECT_DIR), "rev-parse", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    project = re.search(r"project\(zorvo-helper VERSION ([0-9]+)\.([0-9]+)\.([0-9]+)",
                        (PROJECT_DIR / "CMakeLists.txt").read_text())
    released = ".".join(project.groups())
    if version == released:
        tags = subprocess.run(["git", "-C", str(PROJECT_DIR), "tag", "--points-at", "HEAD"],
                              capture_output=True, text=True).stdout.split()
        assert f"v{released}" in tags
    else:
        major, minor, patch = project.groups()
        assert re.fullmatch(rf"{major}\.{minor}\.{int(patch) + 1}~dev\.[0-9]+\.g{commit[:12]}"
                            r"(\.dirty)?", version), version
        assert dpkg_sorts(released, version) and dpkg_sorts(version, f"{major}.{minor}.{int(patch) + 1}")
