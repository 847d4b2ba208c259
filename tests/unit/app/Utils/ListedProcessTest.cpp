/*
 * Checks what a handle opened by process id tells of its process: command line, owners,
 * environment and working directory. Real children are started with known values, and the answers
 * are compared with these. A handle stays with its process, so after the end of that process it
 * answers with no value.
 */
#include "app/Utils/ListedProcess.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/ChildWithUids.hpp"

namespace app::Utils {
namespace {

TEST(ListedProcessTest, OnlyAProcessIdOpens) {
  // Names such as "self" exist in /proc but are no process id, and a sign, a space or too large a
  // number is refused as well.
  for (const char* pid :
       {"", "0", "abc", "../1", "1/..", "self", "-1", " 1", "99999999999", "4194305"}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(ListedProcess::Open(pid).has_value());
  }
}

TEST(ListedProcessTest, WhatTheProcessSaysOfItself) {
  support::ChildWithUids child(::getuid(), ::geteuid(), "/usr/sbin/dockerd --debug",
                               {"HOMEX=/x", "HOME=", "HOME=/second", "A=b=c"});
  std::optional<ListedProcess> process = ListedProcess::Open(child.pid());
  ASSERT_TRUE(process.has_value());
  // Each argument is followed by a space, the last one too; the 1000 is added by the helper that
  // starts the child.
  EXPECT_EQ(process->commandLine(), "/usr/sbin/dockerd --debug 1000 ");
  std::optional<ProcessOwners> owners = process->owners();
  ASSERT_TRUE(owners.has_value());
  EXPECT_EQ(owners->real, ::getuid());
  EXPECT_EQ(owners->effective, ::geteuid());
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  // The first entry of a name is the one getenv finds; a name is never a prefix of another.
  const Case cases[] = {
      {"HOME", ""}, {"HOMEX", "/x"}, {"HOM", std::nullopt}, {"A", "b=c"}, {"B", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(process->environmentVariable(c.name), c.value);
  }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(process->workingDirectory(), std::string(cwd));
}

TEST(ListedProcessTest, AnEndedProcessSaysNothingMore) {
  std::optional<ListedProcess> process;
  {
    // The child ends with this inner block, while the handle lives on outside it.
    support::ChildWithUids child(::getuid(), ::geteuid());
    process = ListedProcess::Open(child.pid());
    ASSERT_TRUE(process.has_value());
  }
  // Its id may belong to another process by now; the handle still names the one that ended.
  EXPECT_EQ(process->commandLine(), std::nullopt);
  EXPECT_FALSE(process->owners().has_value());
  EXPECT_EQ(process->environmentVariable("PATH"), std::nullopt);
  EXPECT_EQ(process->workingDirectory(), std::nullopt);
}

TEST(ListedProcessTest, IsProgramNamed) {
  struct Case {
    std::string commandLine;
    bool named;
  };
  // Compared is what follows the last slash of the first word, so "/x/synoservice/" leaves nothing
  // to match.
  const Case cases[] = {
      {"/usr/syno/sbin/synoservice --boot", true},
      {"synoservice", true},
      {"./synoservice", true},
      {"/usr/syno/sbin/synoservicectl", false},
      {"cat synoservice", false},
      {"/x/synoservice/ -a", false},
      {"", false},
      {"  ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(IsProgramNamed(c.commandLine, "synoservice"), c.named);
  }
}

}  // namespace
}  // namespace app::Utils
