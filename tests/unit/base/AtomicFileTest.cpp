#include "base/AtomicFile.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ErrorText.hpp"
#include "support/TestDirectory.hpp"

namespace base {
namespace {

using support::ErrorOf;
using support::RunInPrivateMounts;
using support::ScopedUmask;
using support::TestDirectory;

// Holds the path as the settings file does, then replaces the file there.
Status writeAtomically(const std::string& path, std::string_view content, mode_t mode) {
  // The replacement works on the held path, so holding comes first. Errors of either step are
  // returned unchanged, which lets the tests compare the exact message. The Replacement itself is
  // dropped; a test that needs its backup name has to make both calls itself.
  Result<HeldPath> held = HoldPath(path);
  if (!held) return held.error();
  Result<Replacement> replaced = ReplaceHeldFile(held.value(), content, mode);
  if (!replaced) return replaced.error();
  return {};
}

TEST(AtomicFileTest, NewFileGetsItsModeLessTheUmask) {
  struct Case {
    mode_t mode;
    mode_t umask;
    mode_t expected;
  };
  // The umask clears bits from the requested mode: 0644 with 077 leaves 0600, and a umask of 0
  // leaves 0666 whole.
  const Case cases[] = {{0644, 022, 0644}, {0600, 022, 0600}, {0644, 077, 0600}, {0666, 0, 0666}};
  for (const Case& c : cases) {
    // The trace shows decimal numbers, so 0644 with 022 reads "420 18".
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.umask));
    TestDirectory dir;
    ScopedUmask mask(c.umask);
    ASSERT_EQ(ErrorOf(writeAtomically(dir / "f.json", "{}", c.mode)), "");
    EXPECT_EQ(dir.read("f.json"), "{}");
    EXPECT_EQ(dir.mode("f.json"), c.expected);
    // The listing must hold this one name, so a leftover temporary file fails the test.
    EXPECT_EQ(dir.list(), "f.json");
  }
}

TEST(AtomicFileTest, ExistingFileKeepsModeAndOwner) {
  TestDirectory dir;
  dir.write("daemon.json", "old", 0640);
  // Giving a file to another owner normally takes root, so the owner is checked only then, and the
  // mode in either case.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "daemon.json").c_str(), 1234, 5678), 0);
  }
  ASSERT_EQ(ErrorOf(writeAtomically(dir / "daemon.json", "new text", 0644)), "");
  EXPECT_EQ(dir.read("daemon.json"), "new text");
  // The file existed, so its own 0640 wins over the 0644 passed to the call.
  EXPECT_EQ(dir.mode("daemon.json"), 0640u);
  struct stat status {};
  ASSERT_EQ(::stat((dir / "daemon.json").c_str(), &status), 0);
  if (root) {
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
  }
  EXPECT_EQ(dir.list(), "daemon.json");
}

TEST(AtomicFileTest, ExtendedAttributesAreCarriedOver) {
  TestDirectory dir;
  dir.write("daemon.json", "old");
  const std::string path = dir / "daemon.json";
  const std::string value = "kept\0with a zero byte";
  // Not every file system accepts user attributes, so a refusal here skips the test and does not
  // fail it.
  if (::setxattr(path.c_str(), "user.origin", value.data(), value.size(), 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  ASSERT_EQ(ErrorOf(writeAtomically(path, "new", 0644)), "");
  EXPECT_EQ(dir.read("daemon.json"), "new");
  char got[64];
  ssize_t length = ::getxattr(path.c_str(), "user.origin", got, sizeof got);
  ASSERT_GE(length, 0) << std::strerror(errno);
  EXPECT_EQ(std::string(got, static_cast<std::size_t>(length)), value);
  EXPECT_EQ(dir.list(), "daemon.json");
}

TEST(AtomicFileTest, AMountPointIsRewrittenInPlaceAfterABackup) {
  TestDirectory dir;
  // This empty file only serves as the place to mount on; the bind mount covers it with the file
  // from elsewhere.
  dir.write("docker/daemon.json", "");
  dir.write("elsewhere/daemon.json", "the old text", 0640);
  const std::string target = dir / "docker/daemon.json";
  const std::string source = dir / "elsewhere/daemon.json";
  // A rename cannot replace a mount point, so the new text has to go into the mounted file itself.
  // A mount that fails in the child comes back as text and fails the comparison below.
  support::ChildResult result = RunInPrivateMounts([&] {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("mount: ") + std::strerror(errno);
    }
    Result<HeldPath> held = HoldPath(target);
    if (!held) return held.error().message;
    Result<Replacement> replaced = ReplaceHeldFile(held.value(), "new", 0644);
    if (!replaced) return replaced.error().message;
    const std::string backup = replaced.value().inPlaceBackup.value_or("no backup");
    // The time stamp varies, so only the path and the five characters of ".bak-" are kept,
    // followed by what the backup holds.
    return backup.substr(0, target.size() + 5) + " " + support::ReadFile(backup);
  });
  if (result.skipped) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(result.text, target + ".bak- the old text");
  // The bind mount shares the source file, so the write shows up here with the mode unchanged. The
  // mount is private to the child, so the parent still sees the empty file below it.
  EXPECT_EQ(dir.read("elsewhere/daemon.json"), "new");
  EXPECT_EQ(dir.mode("elsewhere/daemon.json"), 0640u);
  EXPECT_EQ(dir.read("docker/daemon.json"), "");
}

TEST(AtomicFileTest, AMountPointOnAFullFileSystemIsLeftWholeWithItsCopy) {
  TestDirectory dir;
  dir.write("docker/daemon.json", "");
  ASSERT_EQ(::mkdir((dir / "small").c_str(), 0755), 0);
  const std::string target = dir / "docker/daemon.json";
  // The mounted file lives on the tiny tmpfs, but the mount point's directory does not. The backup
  // therefore has room while the rewrite has none.
  const std::string small = dir / "small";
  const std::string old = "{\"old\": true}";
  support::ChildResult result = RunInPrivateMounts([&] {
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("mount: ") + std::strerror(errno);
    }
    const std::string source = small + "/daemon.json";
    std::ofstream(source) << old;
    {
      // The old text must be written before this, while there is still space. Flushing each block
      // brings the full file system to light in the stream's state, which ends the loop. The inner
      // scope closes the filler before the test goes on.
      std::ofstream filler(small + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size())) {
        filler.flush();
      }
    }
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("mount: ") + std::strerror(errno);
    }
    // 100000 bytes exceed the whole 64k (65536 bytes), so the space cannot be found. The expected
    // error names fallocate: space is asked for before old bytes are overwritten, which is why the
    // old text can be read back.
    std::string error = ErrorOf(writeAtomically(target, std::string(100000, ' '), 0644));
    return error + "\n" + support::ReadFile(source);
  });
  if (result.skipped) GTEST_SKIP() << "no mount namespace here";
  // The comparison stops just before the time stamp. The end is checked apart: the closing
  // parenthesis, a line feed and the old text.
  const std::string prefix = "fallocate " + target +
                             ": no space left on device (the file is unchanged; the old content "
                             "is kept in " +
                             target + ".bak-";
  EXPECT_EQ(result.text.substr(0, prefix.size()), prefix) << result.text;
  EXPECT_TRUE(result.text.ends_with(")\n" + old)) << result.text;
  // The copy beside the mount point holds the old text.
  std::string copies;
  // The backup's name is not known, so every file but the mount point is read and joined. A second
  // copy would make the text longer and fail the comparison.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "docker")) {
    if (entry.path().filename() != "daemon.json") {
      copies += support::ReadFile(entry.path().string());
    }
  }
  EXPECT_EQ(copies, old);
}

TEST(AtomicFileTest, ALinkStaysAndItsTargetIsReplaced) {
  TestDirectory dir;
  dir.write("real/config.json", "old", 0600);
  ASSERT_EQ(::mkdir((dir / "links").c_str(), 0755), 0);
  // A chain of two links, one relative and one absolute.
  ASSERT_EQ(::symlink("../real/config.json", (dir / "links/second").c_str()), 0);
  // The relative target of "second" is resolved from the directory links, so the chain ends at
  // real/config.json.
  ASSERT_EQ(::symlink((dir / "links/second").c_str(), (dir / "links/first").c_str()), 0);

  ASSERT_EQ(ErrorOf(writeAtomically(dir / "links/first", "new", 0644)), "");
  struct stat status {};
  // lstat looks at the link itself; stat would follow it and report the regular file.
  ASSERT_EQ(::lstat((dir / "links/first").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(::lstat((dir / "links/second").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(dir.read("real/config.json"), "new");
  EXPECT_EQ(dir.mode("real/config.json"), 0600u);
  // Both directories are listed, since a temporary file could be left beside the links or beside
  // the real file.
  EXPECT_EQ(dir.list("real"), "config.json");
  EXPECT_EQ(dir.list("links"), "first second");
}

TEST(AtomicFileTest, ADanglingLinkGetsItsTargetCreated) {
  TestDirectory dir;
  ASSERT_EQ(::mkdir((dir / "etc").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../store/daemon.json", (dir / "etc/daemon.json").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "store").c_str(), 0755), 0);
  // With no old file to take a mode from, the requested one counts, less the umask: 0644 without
  // 022 is 0644.
  ScopedUmask mask(022);
  ASSERT_EQ(ErrorOf(writeAtomically(dir / "etc/daemon.json", "{}", 0644)), "");
  EXPECT_EQ(dir.read("store/daemon.json"), "{}");
  EXPECT_EQ(dir.mode("store/daemon.json"), 0644u);
  struct stat status {};
  ASSERT_EQ(::lstat((dir / "etc/daemon.json").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST(AtomicFileTest, RefusalsLeaveEverythingAsItWas) {
  TestDirectory dir;
  ASSERT_EQ(::mkdir((dir / "a-directory").c_str(), 0755), 0);
  // A link to itself never resolves, which gives the error about too many levels.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  // A plain blocking open of a fifo waits for the other end, so the refusal must come without such
  // a wait or the test hangs.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  dir.write("file", "keep");
  struct Case {
    std::string path;
    std::string error;
  };
  // Each message starts with the step that failed, then the path as the caller gave it. The file
  // named "file" also serves as a path component that is not a directory.
  const Case cases[] = {
      {"", "open : no such file or directory"},
      {dir / "a-directory", "open " + (dir / "a-directory") + ": is a directory"},
      {dir / "loop", "stat " + (dir / "loop") + ": too many levels of symbolic links"},
      {dir / "fifo", "open " + (dir / "fifo") + ": not a regular file"},
      {dir / "missing/daemon.json",
       "open " + (dir / "missing/daemon.json") + ": no such file or directory"},
      {dir / "file/daemon.json", "open " + (dir / "file/daemon.json") + ": not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ErrorOf(writeAtomically(c.path, "{}", 0644)), c.error);
  }
  EXPECT_EQ(dir.list(), "a-directory fifo file loop");
  EXPECT_EQ(dir.read("file"), "keep");
}

TEST(AtomicFileTest, AReadOnlyFileSystemLeavesTheOldFile) {
  TestDirectory dir;
  dir.write("docker/daemon.json", "{\"old\": true}", 0640);
  const std::string docker = dir / "docker";
  support::ChildResult result = RunInPrivateMounts([&] {
    // A read-only bind mount takes two calls, because the first bind ignores the read-only flag
    // and only the remount applies it.
    if (::mount(docker.c_str(), docker.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, docker.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return std::string("mount: ") + std::strerror(errno);
    }
    return ErrorOf(writeAtomically(docker + "/daemon.json", "{}", 0644));
  });
  if (result.skipped) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(result.text, "open " + docker + "/daemon.json: read-only file system");
  EXPECT_EQ(dir.read("docker/daemon.json"), "{\"old\": true}");
  EXPECT_EQ(dir.mode("docker/daemon.json"), 0640u);
  EXPECT_EQ(dir.list("docker"), "daemon.json");
}

TEST(AtomicFileTest, AFullFileSystemLeavesTheOldFileAndNoTemporaryFile) {
  TestDirectory dir;
  const std::string docker = dir / "docker";
  ASSERT_EQ(::mkdir(docker.c_str(), 0755), 0);
  support::ChildResult result = RunInPrivateMounts([&] {
    if (::mount("tmpfs", docker.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("mount: ") + std::strerror(errno);
    }
    const std::string file = docker + "/daemon.json";
    // The old file goes in before the filler, while the tmpfs still has room for it.
    std::ofstream(file) << "{\"old\": true}";
    ::chmod(file.c_str(), 0640);
    {
      // Fill what is left.
      std::ofstream filler(docker + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size())) {
        filler.flush();
      }
    }
    std::string error = ErrorOf(writeAtomically(file, std::string(100000, ' '), 0644));
    // The tmpfs goes with this process, so what it holds is reported from here.
    return error + "\n" + support::ReadFile(file) + "\n" + std::to_string(support::ModeOf(file)) +
           "\n" + support::ListDirectory(docker);
  });
  if (result.skipped) GTEST_SKIP() << "no mount namespace here";
  // The error names the target and not a temporary file. Modes are compared as decimal text on
  // both sides, 0640 being 416, and the listing shows that only the two known files remain.
  EXPECT_EQ(result.text, "write " + docker +
                             "/daemon.json: no space left on device\n{\"old\": true}\n" +
                             std::to_string(0640) + "\ndaemon.json filler");
}

TEST(AtomicFileTest, TemporaryNamesAreTheReplacementsOwn) {
  struct Case {
    std::string entry;
    std::string file;
    bool expected;
  };
  const Case cases[] = {
      {".config.json.tmpA1b2C3", "config.json", true},
      {".config.json.tmpzzzzzz", "config.json", true},
      {".config.json.tmpA1b2C", "config.json", false},
      {".config.json.tmpA1b2C3x", "config.json", false},
      {".config.json.tmpA1b-C3", "config.json", false},
      {".config.json.tmp../../", "config.json", false},
      {"config.json.tmpA1b2C3", "config.json", false},
      {".daemon.json.tmpA1b2C3", "config.json", false},
      {".config.json.rewrite-journal", "config.json", false},
      {"config.json.bak-20270105-035702", "config.json", false},
      {"." + std::string(200, 'n') + ".tmpA1b2C3", std::string(255, 'n'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(IsTemporaryNameOf(c.entry, c.file), c.expected);
  }
}

TEST(AtomicFileTest, LeftTemporaryFilesOfOursGoAndNothingElse) {
  TestDirectory dir;
  dir.write("config.json", "{}", 0600);
  dir.write(".config.json.tmpAAAAAA", "{\"auths\": {}}", 0600);
  dir.write(".config.json.tmpBBBBBB", "{\"auths\": {}}", 0600);
  dir.write("kept", "a file of its own");
  dir.write("linked", "a file with two names");
  ASSERT_EQ(::link((dir / "linked").c_str(), (dir / ".config.json.tmpCCCCCC").c_str()), 0);
  ASSERT_EQ(::symlink("kept", (dir / ".config.json.tmpDDDDDD").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / ".config.json.tmpEEEEEE").c_str(), 0700), 0);
  dir.write(".config.json.tmpFFFFFFF", "not our name");
  Result<HeldPath> held = HoldPath(dir / "config.json");
  ASSERT_TRUE(held);
  RemoveLeftTemporaryFiles(held.value());
  EXPECT_EQ(dir.list(),
            ".config.json.tmpCCCCCC .config.json.tmpDDDDDD .config.json.tmpEEEEEE "
            ".config.json.tmpFFFFFFF config.json kept linked");
  EXPECT_EQ(dir.read("kept"), "a file of its own");
}

}  // namespace
}  // namespace base
