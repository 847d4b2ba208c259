#include "app/Utils/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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
  EXPECT_EQ(result.output.size(), 3000000u);
}

TEST(ProcessTest, LookPathFollowsPath) {
  EXPECT_TRUE(LookPath("sh").has_value());
  EXPECT_FALSE(LookPath("no-such-program-here").has_value());
}

}  // namespace
}  // namespace app::Utils
