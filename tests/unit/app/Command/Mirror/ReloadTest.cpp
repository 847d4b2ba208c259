/*
 * Checks what isSnap answers and prints in three setups, with PATH pointed at fake programs so
 * that the host's own don't decide the result.
 */
#include "app/Command/Mirror/Reload.hpp"

#include <gtest/gtest.h>

#include "app/Lib/Output.hpp"
#include "support/TestDirectory.hpp"

namespace app::Command::Mirror {
namespace {

using support::ScopedEnvironment;
using support::TestDirectory;

TEST(ReloadTest, IsSnapShowsAFailedQuery) {
  struct Case {
    const char* name;
    bool snapInstalled;
    std::string bash;
    std::string printed;
    bool answer;
  };
  // Rendered through the library's own colour decision, so the expected text fits runs with and
  // without colour.
  const std::string exitStatus1 =
      Lib::renderStyled(Lib::styles::error, "exit status 1", Lib::colourEnabled()) + "\n";
  const Case cases[] = {
      {"no snap", false, "echo docker", "", false},
      {"snap without Docker", true, "exit 1", exitStatus1, false},
      {"a Docker snap", true, "echo 'docker 24.0.5 2915 latest/stable canonical -'", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    // Without this fake there is no snap on PATH, and the first row expects false although its
    // bash would print docker.
    if (c.snapInstalled) dir.fake("snap", "exit 0");
    dir.fake("bash", c.bash);
    // PATH holds this one directory alone; appending to the old value would let a snap installed
    // on the host change the answer.
    ScopedEnvironment path("PATH", (dir / "bin").c_str());
    ::testing::internal::CaptureStdout();
    bool answer = isSnap();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
}  // namespace app::Command::Mirror
