#include "app/Utils/Process.hpp"

#include <gtest/gtest.h>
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

TEST(ProcessTest, LargeOutputOnBothPipesDoesNotBlock) {
  RunResult result = RunAndCapture(
      "bash", {"-c", "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero | tr '\\0' x"});
  ASSERT_TRUE(result.ok());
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
             for (int i = 0; i < 262143; ++i) lines += "中\n";
             return lines;
           }() +
           " ... (1951428 more bytes not shown)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = RunAndCapture("bash", {"-c", c.script});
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
    if (::getcwd(old, sizeof old) != nullptr) old_ = old;
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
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
  ScopedWorkingDirectory inside(dir.path());
  const std::string bin = dir / "bin";
  const std::string found = bin + "/probe";
  struct Case {
    std::string path;
    std::optional<std::string> found;
  };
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
  support::ScopedEnvironment path("PATH", ".:rel");
  RunResult result = RunAndCapture("probe", {});
  EXPECT_EQ(result.failure ? result.failure->message : "",
            "exec: \"probe\": executable file not found in $PATH");
}

TEST(ProcessTest, AProgramSeesOnlyTheAbsolutePathEntries) {
  support::ScopedEnvironment path("PATH", ":.:/usr/bin:bin::/bin:");
  RunResult result = RunAndCapture("sh", {"-c", "printf %s \"$PATH\""});
  EXPECT_EQ(result.output, "/usr/bin:/bin");
}

}  // namespace
}  // namespace app::Utils
