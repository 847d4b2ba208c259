#include "app/Lib/Question/RawTerminal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace app::Lib::Question {
namespace {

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

// The raw-mode changes, written out flag by flag.
termios expectedRaw(termios t) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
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

TEST(RawTerminalTest, SignalHandlersComeBackAndIgnoredSignalsStayIgnored) {
  PseudoTerminal pty;
  ASSERT_GE(pty.fd(), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGHUP, &ignore, &previous);
  {
    RawTerminal raw(pty.fd());
    ASSERT_TRUE(raw.status().ok());
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_DFL);
  }
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ::sigaction(SIGHUP, &previous, nullptr);
}

// A process that gets the signal while raw restores the terminal and still dies of it.
TEST(RawTerminalTest, EndingSignalsRestoreTheTerminalFirst) {
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    PseudoTerminal pty;
    ASSERT_GE(pty.fd(), 0);
    const termios before = pty.settings();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      RawTerminal raw(pty.fd());
      if (!raw.status().ok()) {
        ::_exit(10);
      }
      ::kill(::getpid(), signal);
      ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(describe(pty.settings()), describe(before));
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
