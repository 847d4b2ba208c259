#include "app/Lib/Question/RawTerminal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace app::Lib::Question {
namespace {

// The C library adds its own return trampoline flag (the kernel's SA_RESTORER, which glibc
// does not export) to every action it installs, so an action put back reads with that flag
// set even where the saved one, never installed through the library, had none.
constexpr int kRestorerFlag = 0x04000000;

// A pseudo-terminal of our own; the tests change the settings of its terminal side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  int fd() const { return terminal_; }
  termios settings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(terminal_, &t), 0);
    return t;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

std::string describe(const termios& t) {
  std::string text = "iflag=" + std::to_string(t.c_iflag) + " oflag=" + std::to_string(t.c_oflag) +
                     " cflag=" + std::to_string(t.c_cflag) + " lflag=" + std::to_string(t.c_lflag) +
                     " speeds=" + std::to_string(cfgetispeed(&t)) + "," +
                     std::to_string(cfgetospeed(&t)) + " cc=";
  for (cc_t c : t.c_cc) {
    text += std::to_string(c) + ",";
  }
  return text;
}

// The raw mode the C library defines for the saved settings: a reference written apart from
// the code under test, so a flag that code sets or clears wrongly shows as a difference.
termios expectedRaw(termios t) {
  ::cfmakeraw(&t);
  return t;
}

// Every flag the changes touch set, and odd control characters, so each change shows.
termios everythingOn(PseudoTerminal& pty) {
  termios t = pty.settings();
  t.c_iflag |= IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN | ECHOE;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
  t.c_cc[VMIN] = 5;
  t.c_cc[VTIME] = 7;
  EXPECT_EQ(::tcsetattr(pty.fd(), TCSANOW, &t), 0);
  return pty.settings();
}

TEST(RawTerminalTest, AppliesExactlyTheRawChangesAndRestores) {
  PseudoTerminal pty;
  ASSERT_GE(pty.fd(), 0);
  const termios before = everythingOn(pty);
  {
    RawTerminal raw(pty.fd());
    ASSERT_TRUE(raw.status().ok());
    EXPECT_EQ(describe(pty.settings()), describe(expectedRaw(before)));
  }
  EXPECT_EQ(describe(pty.settings()), describe(before));
}

TEST(RawTerminalTest, NotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct Case {
    const char* name;
    int fd;
    std::string message;
  };
  const Case cases[] = {
      {"a pipe", fds[0], "inappropriate ioctl for device"},
      {"a closed descriptor", 1000, "bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawTerminal raw(c.fd);
    ASSERT_FALSE(raw.status().ok());
    EXPECT_EQ(raw.status().error().message, c.message);
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// What the process had before the entry comes back after it: the dispositions, and the mask
// of blocked signals it was started with.
TEST(RawTerminalTest, SignalHandlersAndMaskComeBackAndIgnoredSignalsStayIgnored) {
  PseudoTerminal pty;
  ASSERT_GE(pty.fd(), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGHUP, &ignore, &previous);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigset_t maskBefore;
  ::sigprocmask(SIG_BLOCK, &blocked, &maskBefore);
  // SIGSEGV may hold a sanitizer's handler: whatever it held comes back.
  const int handled[] = {SIGTERM, SIGSEGV, SIGUSR1, SIGTSTP, SIGTTOU, SIGCONT};
  std::vector<struct sigaction> before;
  for (int signal : handled) {
    ::sigaction(signal, nullptr, &before.emplace_back());
  }
  {
    RawTerminal raw(pty.fd());
    ASSERT_TRUE(raw.status().ok());
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    for (std::size_t i = 0; i < std::size(handled); ++i) {
      SCOPED_TRACE(::strsignal(handled[i]));
      ::sigaction(handled[i], nullptr, &now);
      EXPECT_NE(now.sa_handler, before[i].sa_handler);
    }
  }
  for (std::size_t i = 0; i < std::size(handled); ++i) {
    SCOPED_TRACE(::strsignal(handled[i]));
    struct sigaction now {};
    ::sigaction(handled[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, before[i].sa_handler);
    EXPECT_EQ(now.sa_flags & ~kRestorerFlag, before[i].sa_flags & ~kRestorerFlag);
  }
  sigset_t maskAfter;
  ::sigprocmask(SIG_SETMASK, &maskBefore, &maskAfter);
  EXPECT_TRUE(sigismember(&maskAfter, SIGUSR2));
  EXPECT_FALSE(sigismember(&maskAfter, SIGTERM));
  ::sigaction(SIGHUP, &previous, nullptr);
}

// Runs body in a child that holds raw mode on the terminal, and returns how the child ended.
// The child makes no core: the tests send signals whose default action dumps one.
template <typename Body>
int inRawChild(PseudoTerminal& pty, Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    RawTerminal raw(pty.fd());
    if (!raw.status().ok()) {
      ::_exit(10);
    }
    body();
    ::_exit(11);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return status;
}

// Every signal whose default action ends the process, sent from outside or raised by a fault,
// puts the settings back and still ends the process by that very signal.
TEST(RawTerminalTest, EndingSignalsRestoreTheTerminalAndStillEndTheProcess) {
  struct Case {
    std::string name;
    int signal;
    void (*cause)(int signal);
  };
  auto sent = [](int signal) { ::kill(::getpid(), signal); };
  std::vector<Case> cases;
  for (int signal :
       {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,   SIGFPE,
        SIGSEGV,   SIGPIPE, SIGALRM, SIGTERM,   SIGUSR1, SIGUSR2, SIGXCPU,  SIGXFSZ,
        SIGVTALRM, SIGPROF, SIGSYS,  SIGSTKFLT, SIGIO,   SIGPWR,  SIGRTMIN, SIGRTMAX}) {
    cases.push_back({std::string("sent ") + ::strsignal(signal), signal, sent});
  }
  cases.push_back({"abort()", SIGABRT, [](int) { std::abort(); }});
  cases.push_back({"a write to a read-only page", SIGSEGV, [](int) {
                     void* page =
                         ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                     *static_cast<volatile char*>(page) = 1;
                   }});
  cases.push_back({"an alarm that runs out", SIGALRM, [](int) {
                     ::alarm(1);
                     while (true) {
                       ::pause();
                     }
                   }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal pty;
    ASSERT_GE(pty.fd(), 0);
    const termios before = pty.settings();
    const int status = inRawChild(pty, [&] { c.cause(c.signal); });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(describe(pty.settings()), describe(before));
  }
}

// Waits until the terminal holds the given settings: a continued child applies them from its
// handler, at a moment of its own.
void expectSettingsSoon(PseudoTerminal& pty, const termios& expected) {
  for (int i = 0; i < 2000 && describe(pty.settings()) != describe(expected); ++i) {
    ::usleep(5000);
  }
  EXPECT_EQ(describe(pty.settings()), describe(expected));
}

// A stop gives the terminal back in the user's settings; the continue makes it raw again, and
// the entry reads on. SIGSTOP cannot be caught: there the shell puts its own settings back, as
// an interactive one does, and the continue alone brings raw mode back.
TEST(RawTerminalTest, StopsRestoreTheTerminalAndTheContinueMakesItRawAgain) {
  struct Case {
    int signal;
    bool restoredWhileStopped;
  };
  const Case cases[] = {{SIGTSTP, true}, {SIGTTIN, true}, {SIGTTOU, true}, {SIGSTOP, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::strsignal(c.signal));
    PseudoTerminal pty;
    ASSERT_GE(pty.fd(), 0);
    const termios before = everythingOn(pty);
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A group of its own with the parent in another group of the session: a group in which
      // stop signals take effect, as for a job of a shell.
      ::setpgid(0, 0);
      int code = 10;
      {
        RawTerminal raw(pty.fd());
        if (raw.status().ok()) {
          char byte = 'r';
          code = ::write(ready[1], &byte, 1) == 1 ? 11 : 12;
          while (::read(finish[0], &byte, 1) < 0 && errno == EINTR) {
          }
        }
      }
      ::_exit(code);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(describe(pty.settings()), describe(expectedRaw(before)));

    ASSERT_EQ(::kill(child, c.signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), c.signal);
    if (c.restoredWhileStopped) {
      EXPECT_EQ(describe(pty.settings()), describe(before));
    } else {
      ASSERT_EQ(::tcsetattr(pty.fd(), TCSANOW, &before), 0);
    }

    ASSERT_EQ(::kill(child, SIGCONT), 0);
    expectSettingsSoon(pty, expectedRaw(before));

    ASSERT_EQ(::write(finish[1], "x", 1), 1);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
    EXPECT_EQ(describe(pty.settings()), describe(before));
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) {
      ::close(fd);
    }
  }
}

// The echo of a key written to a pipe whose reader has gone (the tool's output piped into
// `head`) raises SIGPIPE while the terminal is raw.
TEST(RawTerminalTest, WritingToAGonePipeRestoresTheTerminalFirst) {
  PseudoTerminal pty;
  ASSERT_GE(pty.fd(), 0);
  const termios before = pty.settings();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A runner that ignores SIGPIPE would hand that on; the tool meets the default.
    ::signal(SIGPIPE, SIG_DFL);
    int fds[2];
    if (::pipe(fds) != 0) {
      ::_exit(10);
    }
    ::close(fds[0]);
    RawTerminal raw(pty.fd());
    if (!raw.status().ok()) {
      ::_exit(10);
    }
    ssize_t written = ::write(fds[1], "*", 1);
    ::_exit(written < 0 ? 12 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(describe(pty.settings()), describe(before));
}

}  // namespace
}  // namespace app::Lib::Question
