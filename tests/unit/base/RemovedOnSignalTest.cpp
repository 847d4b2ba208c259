#include "base/RemovedOnSignal.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/TestDirectory.hpp"

namespace base {
namespace {

// A child arms an entry, then gets the signal. A signal that ends the process removes the
// entry first and still ends it; one that is ignored stays ignored, and the entry stays until
// it is disarmed.
TEST(RemovedOnSignalTest, ASignalThatEndsTheProcessRemovesTheEntryFirst) {
  struct Case {
    int signal;
    bool ignored;
  };
  const Case cases[] = {
      {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGUSR1, false}, {SIGPIPE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    support::TestDirectory dir;
    dir.write("entry", "x");
    pid_t child = ::fork();
    if (child == 0) {
      if (c.ignored) std::signal(c.signal, SIG_IGN);
      int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      RemovedOnSignal guard;
      guard.arm(directory, "entry");
      ::raise(c.signal);
      guard.disarm();
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
      EXPECT_TRUE(dir.exists("entry"));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
      EXPECT_FALSE(dir.exists("entry"));
    }
  }
}

}  // namespace
}  // namespace base
