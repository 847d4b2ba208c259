/*
 * Checks how a program is looked up on PATH and run with its output captured. Real commands are
 * run and judged by their output and failure text, including output beyond the limit that is kept.
 * The lookup tests build directories with chosen owners and modes and point PATH at them: an entry
 * has to be absolute, and neither it nor the program may be open to change by another user. The
 * PATH handed to a started program is cut down by the same rule for entries. Tests that give files
 * away need root.
 */
#include "app/Utils/Process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/TestDirectory.hpp"

namespace app::Utils {
namespace {

TEST(ProcessTest, Outcomes) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string output;
    std::string failure;  // empty: success
  };
  // Arguments reach the program without passing through a shell, so $(x) is printed and not run. A
  // failing program keeps its output beside the failure text. In the standard input case, read
  // meets the end at once and returns 1.
  const Case cases[] = {
      {"output is captured", "echo", {"Hello from shell!"}, "Hello from shell!\n", ""},
      {"an argument with shell symbols stays one argument",
       "printf",
       {"%s|", "a b;$(x)"},
       "a b;$(x)|",
       ""},
      {"non-zero status keeps the output",
       "bash",
       {"-c", "echo out; exit 2"},
       "out\n",
       "exit status 2"},
      {"standard error is dropped", "bash", {"-c", "echo err >&2"}, "", ""},
      {"standard input is at its end", "bash", {"-c", "read -r x; echo \"[$?]\""}, "[1]\n", ""},
      {"killed by a signal", "bash", {"-c", "kill -KILL $$"}, "", "signal: killed"},
      {"not found",
       "no-such-program-here",
       {},
       "",
       "exec: \"no-such-program-here\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = RunAndCapture(c.program, c.args);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.failure ? result.failure->message : "", c.failure);
  }
}

// Bash writes all of standard error before the first byte of standard output, and each is far
// larger than a pipe holds. A reader that emptied one pipe before looking at the other could wait
// forever.
TEST(ProcessTest, LargeOutputOnBothPipesDoesNotBlock) {
  RunResult result = RunAndCapture(
      "bash", {"-c", "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero | tr '\\0' x"});
  ASSERT_TRUE(result.ok());
  // The note counts what was left out: 3000000 - 1048576 = 1951424 bytes.
  EXPECT_EQ(result.output,
            std::string(kMaxOutputBytes, 'x') + " ... (1951424 more bytes not shown)");
}

TEST(ProcessTest, OutputPastOneMebibyteIsReadToItsEndButNotKept) {
  struct Case {
    const char* name;
    std::string script;
    std::string output;
    std::string failure;
  };
  const std::string mebibyte(kMaxOutputBytes, 'x');
  // The limit is 1048576 bytes. Exactly that many bring no note, and one more brings a note in the
  // singular. In the failing case 50000000 - 1048576 = 48951424 bytes are counted though not kept.
  const Case cases[] = {
      {"exactly the limit", "head -c 1048576 /dev/zero | tr '\\0' x", mebibyte, ""},
      {"one byte more", "head -c 1048577 /dev/zero | tr '\\0' x",
       mebibyte + " ... (1 more byte not shown)", ""},
      // The program is not stopped at the limit: it ends as it would have, with its status.
      {"much more, then a failure",
       "head -c 50000000 /dev/zero | tr '\\0' x; echo done >&2; exit 3",
       mebibyte + " ... (48951424 more bytes not shown)", "exit status 3"},
      // The last character that would cross the limit is left out whole.
      {"cut before a character", "printf xx; yes 中 | head -c 3000000",
       "xx" +
           [] {
             std::string lines;
             // The character takes three bytes in UTF-8 and its line four. After "xx", 262143
             // lines reach 2 + 1048572 = 1048574 bytes; the next character would end at 1048577,
             // one past the limit. Of the 3000002 bytes written, 1951428 are therefore not shown.
             for (int i = 0; i < 262143; ++i) lines += "中\n";
             return lines;
           }() +
           " ... (1951428 more bytes not shown)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = RunAndCapture("bash", {"-c", c.script});
    // Size and equality are tested apart, so a failure does not print a mebibyte of text.
    EXPECT_EQ(result.output.size(), c.output.size());
    EXPECT_TRUE(result.output == c.output);
    EXPECT_EQ(result.failure ? result.failure->message : "", c.failure);
  }
}

TEST(ProcessTest, LookPathFollowsPath) {
  EXPECT_TRUE(LookPath("sh").has_value());
  EXPECT_FALSE(LookPath("no-such-program-here").has_value());
}

// Works in the directory for its lifetime.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path) {
    char old[4096];
    // If the old directory cannot be told, old_ stays "/", which gives the destructor a place to
    // return to.
    if (::getcwd(old, sizeof old) != nullptr) old_ = old;
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
  // A copy would change the directory back a second time when it is destroyed.
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;
  ~ScopedWorkingDirectory() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

 private:
  std::string old_ = "/";
};

TEST(ProcessTest, OnlyAbsolutePathEntriesAreSearched) {
  support::TestDirectory dir;
  // The same program in an absolute directory, in the working directory and in a relative one.
  dir.fake("probe", "exit 0");
  dir.write("probe", "#!/bin/sh\n", 0755);
  dir.write("rel/probe", "#!/bin/sh\n", 0755);
  dir.write("empty/.keep", "");
  // Declared after dir, so it is destroyed first and the process leaves the directory before dir
  // goes away.
  ScopedWorkingDirectory inside(dir.path());
  const std::string bin = dir / "bin";
  const std::string found = bin + "/probe";
  struct Case {
    std::string path;
    std::optional<std::string> found;
  };
  // An empty entry traditionally means the working directory, so ":", a leading colon and a
  // trailing colon would all find the probe there. Such entries and relative ones are passed over,
  // and the search goes on to bin.
  const Case cases[] = {
      {":", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"rel", std::nullopt},
      {"./rel::rel/", std::nullopt},
      {":" + bin, found},
      {".:" + bin, found},
      {"rel:" + bin, found},
      {bin + ":", found},
      {dir / "empty" + ":.:" + bin, found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    support::ScopedEnvironment path("PATH", c.path.c_str());
    EXPECT_EQ(LookPath("probe"), c.found);
  }
  // Running a program follows the same rule as looking it up: probe lies in both of these entries,
  // yet it is not found.
  support::ScopedEnvironment path("PATH", ".:rel");
  RunResult result = RunAndCapture("probe", {});
  EXPECT_EQ(result.failure ? result.failure->message : "",
            "exec: \"probe\": executable file not found in $PATH");
}

TEST(ProcessTest, AProgramSeesOnlyTheAbsolutePathEntries) {
  support::ScopedEnvironment path("PATH", ":.:/usr/bin:bin::/bin:");
  // The started shell expands PATH itself, so this shows what it was handed: the two absolute
  // entries in their old order.
  RunResult result = RunAndCapture("sh", {"-c", "printf %s \"$PATH\""});
  EXPECT_EQ(result.output, "/usr/bin:/bin");
}

// A bare number is enough, as neither lchown nor seteuid needs an account with this id.
constexpr uid_t kOtherUser = 1000;

// Uses lchown so that a symbolic link itself changes hands and its target does not; the case of
// another user's link depends on that.
void giveTo(const std::string& path, uid_t owner) {
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

// A program is taken only from a directory no other user can change, and only when no other
// user can change the program itself; any other is passed over for the next entry.
TEST(ProcessTest, OnlyProgramsNoOtherUserCanChangeAreFound) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  support::ScopedUmask mask(022);  // the directories made are writable by their owner alone
  support::TestDirectory dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string program = "#!/bin/sh\n";
  dir.write("roots/probe", program, 0755);
  dir.write("theirs/probe", program, 0755);
  // Only the directory changes hands. The program already in it stays root's, so the case tests
  // the directory alone.
  giveTo(dir / "theirs", kOtherUser);
  // Written after the change of owner, so below and its program are root's. The other user owns
  // the directory above and could still put something else in the place of below.
  dir.write("theirs/below/probe", program, 0755);
  dir.write("group/probe", program, 0755);
  ASSERT_EQ(::chmod((dir / "group").c_str(), 0775), 0);
  dir.write("sticky/probe", program, 0755);
  // The sticky bit stops others from removing root's files but not from adding new ones, so the
  // directory is passed over too.
  ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
  dir.write("their-program/probe", program, 0755);
  giveTo(dir / "their-program/probe", kOtherUser);
  dir.write("group-writable/probe", program, 0775);
  dir.write("not-executable/probe", program, 0644);
  // A file below probe makes probe itself a directory. The other .keep files likewise serve only
  // to have their directory made.
  dir.write("directory/probe/.keep", "");
  dir.write("link/.keep", "");
  ASSERT_EQ(::symlink((dir / "roots/probe").c_str(), (dir / "link/probe").c_str()), 0);
  dir.write("their-link/.keep", "");
  ASSERT_EQ(::symlink((dir / "roots/probe").c_str(), (dir / "their-link/probe").c_str()), 0);
  giveTo(dir / "their-link/probe", kOtherUser);
  dir.write("into-theirs/.keep", "");
  ASSERT_EQ(::symlink((dir / "theirs/probe").c_str(), (dir / "into-theirs/probe").c_str()), 0);
  dir.write("into-their-program/.keep", "");
  ASSERT_EQ(
      ::symlink((dir / "their-program/probe").c_str(), (dir / "into-their-program/probe").c_str()),
      0);
  const std::string roots = dir / "roots/probe";
  struct Case {
    const char* name;
    std::string entry;  // put before roots/ on PATH
    std::string found;
  };
  // Where an entry is passed over, the probe in roots is found instead. The one link that is
  // accepted is reported by its own path and not by its target's.
  const Case cases[] = {
      {"root's own", dir / "roots", roots},
      {"a directory of another user's", dir / "theirs", roots},
      {"below a directory of another user's", dir / "theirs/below", roots},
      {"a directory writable by its group", dir / "group", roots},
      {"a sticky directory", dir / "sticky", roots},
      {"another user's program", dir / "their-program", roots},
      {"a program writable by its group", dir / "group-writable", roots},
      {"a program no one may execute", dir / "not-executable", roots},
      {"a directory of the name", dir / "directory", roots},
      {"a link of root's to root's program", dir / "link", dir / "link/probe"},
      {"a link of another user's", dir / "their-link", roots},
      {"a link into another user's directory", dir / "into-theirs", roots},
      {"a link to another user's program", dir / "into-their-program", roots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.entry + ":" + (dir / "roots");
    support::ScopedEnvironment variable("PATH", path.c_str());
    EXPECT_EQ(LookPath("probe"), c.found);
  }
  // With no entry left, the program is not found, in the usual words.
  const std::string none = dir / "theirs" + ":" + (dir / "sticky") + ":" + (dir / "their-program");
  support::ScopedEnvironment variable("PATH", none.c_str());
  RunResult result = RunAndCapture("probe", {});
  EXPECT_EQ(result.failure ? result.failure->message : "",
            "exec: \"probe\": executable file not found in $PATH");
}

// What root passes over, the other user takes as their own.
TEST(ProcessTest, TheEffectiveUsersOwnDirectoryIsSearchedForThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  support::ScopedUmask mask(022);  // the directories made are writable by their owner alone
  support::TestDirectory dir;
  // The other user has to pass through this directory to reach theirs.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  dir.write("theirs/probe", "#!/bin/sh\n", 0755);
  giveTo(dir / "theirs", kOtherUser);
  giveTo(dir / "theirs/probe", kOtherUser);
  const std::string path = dir / "theirs";
  support::ScopedEnvironment variable("PATH", path.c_str());
  EXPECT_EQ(LookPath("probe"), std::nullopt);
  // The user is changed in a child, so this process stays root for the rest of the run.
  const pid_t child = ::fork();
  // The child reports through its exit status and leaves by _exit, so it runs neither the
  // destructors of objects copied from the parent nor later tests.
  if (child == 0) {
    ::_exit(::seteuid(kOtherUser) == 0 && LookPath("probe") == path + "/probe" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessTest, AProgramSeesOnlyThePathEntriesSearchedHere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  support::ScopedUmask mask(022);  // the directories made are writable by their owner alone
  support::TestDirectory dir;
  dir.write("theirs/.keep", "");
  giveTo(dir / "theirs", kOtherUser);
  dir.write("roots/.keep", "");
  // Left out are the other user's directory, /tmp, where anyone may write, and the directory that
  // does not exist. The other three keep their order.
  const std::string path =
      dir / "theirs" + ":/usr/bin:" + (dir / "roots") + ":/tmp:" + (dir / "missing") + ":/bin";
  support::ScopedEnvironment variable("PATH", path.c_str());
  RunResult result = RunAndCapture("sh", {"-c", "printf %s \"$PATH\""});
  EXPECT_EQ(result.output, "/usr/bin:" + (dir / "roots") + ":/bin");
}

}  // namespace
}  // namespace app::Utils
