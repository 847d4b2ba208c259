#pragma once

// A child process with the given real and effective uid whose arguments are a program name and
// a number, as `exec -a NAME sleep` would show them, started with the environment given. It is
// ready once its new arguments stand in /proc, and is killed with the object.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace support {

class ChildWithUids {
 public:
  // With inUserNamespace, the child makes a user namespace of its own once it has taken its
  // uids and becomes root there, as a container of that user's does: seen from here it is
  // still the user. ready() tells whether that worked.
  ChildWithUids(uid_t real, uid_t effective, const char* program = "/usr/sbin/dockerd",
                std::vector<std::string> environment = {}, bool inUserNamespace = false) {
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // A byte on the pipe says the child could not get ready.
      auto fail = [&] {
        (void)!::write(ready[1], "x", 1);
        ::_exit(1);
      };
      if (::setresuid(real, effective, effective) != 0) fail();
      if (inUserNamespace && !becomeRootOfOwnUserNamespace(effective)) fail();
      ::fcntl(ready[1], F_SETFD, FD_CLOEXEC);
      // The pipe closes at the exec, once the new arguments stand in /proc.
      ::execle("/bin/sleep", program, "1000", static_cast<char*>(nullptr), envp.data());
      fail();
    }
    ::close(ready[1]);
    char byte = 0;
    ready_ = ::read(ready[0], &byte, 1) == 0;
    ::close(ready[0]);
    if (!inUserNamespace) {
      EXPECT_TRUE(ready_);
    }
  }
  bool ready() const { return ready_; }
  ChildWithUids(const ChildWithUids&) = delete;
  ChildWithUids& operator=(const ChildWithUids&) = delete;
  ~ChildWithUids() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string pid() const { return std::to_string(pid_); }

 private:
  static bool becomeRootOfOwnUserNamespace(uid_t outside) {
    // Taking another uid made the process undumpable, and its /proc files root's.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0 || ::unshare(CLONE_NEWUSER) != 0) return false;
    const std::string map = "0 " + std::to_string(outside) + " 1\n";
    const int fd = ::open("/proc/self/uid_map", O_WRONLY);
    const bool mapped =
        fd >= 0 && ::write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
    if (fd >= 0) ::close(fd);
    return mapped && ::setresuid(0, 0, 0) == 0;
  }

  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace support
