#include "cmd/OutOfMemory.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <stdexcept>
#include <string>

#include "app/Lib/Output.hpp"
#include "base/RemovedOnSignal.hpp"
#include "support/TestDirectory.hpp"

namespace cmd {
namespace {

[[gnu::noinline]] void fail(bool outOfMemory) {
  if (outOfMemory) {
    throw std::bad_alloc();
  }
  throw std::runtime_error("not memory");
}

// As a destructor that allocates: what it throws cannot pass, and the runtime calls
// std::terminate.
void throwThroughNoexcept(bool outOfMemory) noexcept { fail(outOfMemory); }

struct Ending {
  int status = 0;
  std::string output;
};

// Runs the throw in a child with the handler installed and a temporary name armed; gives how
// the child ended and what it wrote on standard output.
Ending endChild(bool outOfMemory, const support::TestDirectory& dir) {
  int pipe[2];
  EXPECT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe[1], STDOUT_FILENO);
    ::close(pipe[0]);
    std::signal(SIGABRT, SIG_DFL);
    const int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    base::RemovedOnSignal guard;
    guard.arm(directory, "entry");
    EndOutOfMemoryOnTerminate();
    throwThroughNoexcept(outOfMemory);
    ::_exit(3);
  }
  ::close(pipe[1]);
  Ending ending;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
    ending.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  EXPECT_EQ(::waitpid(child, &ending.status, 0), child);
  return ending;
}

TEST(OutOfMemoryTest, OutOfMemoryThatReachesTerminateEndsWithTheLineAndStatusOne) {
  support::TestDirectory dir;
  dir.write("entry", "x");
  const Ending ending = endChild(true, dir);
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 1) << ending.status;
  EXPECT_EQ(ending.output, app::Lib::renderStyled(app::Lib::styles::error, "内存不足，命令已中止",
                                                  app::Lib::colourEnabled()) +
                               "\n");
  EXPECT_FALSE(dir.exists("entry"));  // removed as an ending signal would have removed it
}

TEST(OutOfMemoryTest, AnyOtherExceptionThatReachesTerminateStillAborts) {
  support::TestDirectory dir;
  dir.write("entry", "x");
  const Ending ending = endChild(false, dir);
  EXPECT_TRUE(WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGABRT) << ending.status;
  EXPECT_EQ(ending.output, "");
}

}  // namespace
}  // namespace cmd
