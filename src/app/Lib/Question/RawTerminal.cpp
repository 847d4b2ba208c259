#include "app/Lib/Question/RawTerminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/EndingSignals.hpp"
#include "base/SystemError.hpp"

namespace app::Lib::Question {
namespace {

// The signals whose default action ends the process (base::kEndingSignals, and the real-time
// ones added at run time). The keyboard sends none while the terminal is raw, but other
// processes can, a fault raises its own, and SIGPIPE comes when the echo is written to a pipe
// whose reader has gone.
using base::kEndingSignals;
// The signals that stop the process; SIGSTOP cannot be caught, SIGCONT brings it back.
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

enum class Kind { None, Ending, Stopping, Continuing };

Kind kindOf(int signal) {
  for (int ending : kEndingSignals) {
    if (signal == ending) {
      return Kind::Ending;
    }
  }
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return Kind::Ending;
  }
  for (int stopping : kStoppingSignals) {
    if (signal == stopping) {
      return Kind::Stopping;
    }
  }
  return signal == SIGCONT ? Kind::Continuing : Kind::None;
}

// Shared with the handlers, so at file scope. All but gIsRaw are written only while no
// handler of ours is set; gIsRaw is written by the handlers, and outside them only while every
// signal they handle is blocked or before the handlers exist.
int gFd = -1;
termios gSaved{};
termios gRaw{};
volatile sig_atomic_t gIsRaw = 0;
struct sigaction gPrevious[NSIG];
bool gReplaced[NSIG];
sigset_t gHandled;

// Only async-signal-safe calls from here to the handlers: tcsetattr, tcgetpgrp, getpgrp,
// sigaction, sigprocmask and raise are.

// TCSANOW: neither waits for output to drain nor drops typed input.
int setAttributes(int fd, const termios& attributes) {
  while (::tcsetattr(fd, TCSANOW, &attributes) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

void restoreSaved() {
  if (gIsRaw) {
    setAttributes(gFd, gSaved);
    gIsRaw = 0;
  }
}

// Raw mode again after a stop, unless the terminal now serves another process group: a job
// continued in the background leaves the shell's settings alone and stops at its next read.
// A terminal that is not the controlling one has no foreground group and is ours.
void reenterRaw() {
  const pid_t foreground = ::tcgetpgrp(gFd);
  if (foreground == -1 || foreground == ::getpgrp()) {
    gIsRaw = 1;
    setAttributes(gFd, gRaw);
  }
}

void setDisposition(int signal, void (*handler)(int));

// The signal is blocked while its handler runs; sent again with the default disposition, it
// takes its default action the moment it is unblocked.
void takeDefaultAction(int signal) {
  setDisposition(signal, SIG_DFL);
  ::raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

extern "C" void onSignal(int signal) {
  const int savedErrno = errno;
  switch (kindOf(signal)) {
    case Kind::Ending:
      restoreSaved();
      takeDefaultAction(signal);  // does not come back
      break;
    case Kind::Stopping:
      restoreSaved();
      takeDefaultAction(signal);  // comes back when the process is continued
      setDisposition(signal, onSignal);
      reenterRaw();
      break;
    case Kind::Continuing:
      // After SIGSTOP, which no handler sees, or a stop the kernel dropped; harmless twice.
      reenterRaw();
      break;
    case Kind::None:
      break;
  }
  errno = savedErrno;
}

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // No handler of ours runs inside another, and blocked SIGTTOU lets the restore through when
  // a job is in the background.
  action.sa_mask = gHandled;
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

template <typename Visit>
void forEachHandled(Visit visit) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (kindOf(signal) != Kind::None) {
      visit(signal);
    }
  }
}

// Blocks every signal the handlers take and hands back the mask from before.
sigset_t blockHandled() {
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &gHandled, &before);
  return before;
}

void unblock(const sigset_t& before) { ::sigprocmask(SIG_SETMASK, &before, nullptr); }

void replaceHandlers() {
  forEachHandled([](int signal) {
    gReplaced[signal] = false;
    if (::sigaction(signal, nullptr, &gPrevious[signal]) != 0) {
      return;
    }
    // An ignored signal would not have ended or stopped the process; it stays ignored.
    if (gPrevious[signal].sa_handler == SIG_IGN && !(gPrevious[signal].sa_flags & SA_SIGINFO)) {
      return;
    }
    setDisposition(signal, onSignal);
    gReplaced[signal] = true;
  });
}

void putHandlersBack() {
  forEachHandled([](int signal) {
    if (gReplaced[signal]) {
      ::sigaction(signal, &gPrevious[signal], nullptr);
      gReplaced[signal] = false;
    }
  });
}

termios rawAttributes(termios attributes) {
  attributes.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  attributes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  attributes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  attributes.c_cflag |= CS8;
  attributes.c_cc[VMIN] = 1;
  attributes.c_cc[VTIME] = 0;
  return attributes;
}

}  // namespace

RawTerminal::RawTerminal(int fd) {
  termios current{};
  while (::tcgetattr(fd, &current) != 0) {
    if (errno != EINTR) {
      status_ = base::Error{base::ErrnoText(errno)};
      return;
    }
  }
  sigemptyset(&gHandled);
  forEachHandled([](int signal) { sigaddset(&gHandled, signal); });
  gFd = fd;
  gSaved = current;
  gRaw = rawAttributes(current);
  // Marked raw before the switch, so that no moment exists in which the terminal is raw and a
  // signal would leave it so; a restore before the switch puts back what is there already.
  gIsRaw = 1;
  replaceHandlers();
  // Not blocked around the switch: started in the background, the process is stopped by
  // SIGTTOU here as anywhere, instead of changing a terminal that another job holds.
  if (int error = setAttributes(fd, gRaw); error != 0) {
    const sigset_t before = blockHandled();
    gIsRaw = 0;
    putHandlersBack();
    unblock(before);
    status_ = base::Error{base::ErrnoText(error)};
    return;
  }
  raw_ = true;
}

void RawTerminal::RestoreBeforeExit() noexcept {
  const sigset_t before = blockHandled();
  restoreSaved();
  unblock(before);
}

RawTerminal::~RawTerminal() {
  if (!raw_) {
    return;
  }
  // Blocked, so that no continue makes the terminal raw again after the restore; what came
  // meanwhile is delivered at the unblock, to the dispositions from before the entry.
  const sigset_t before = blockHandled();
  restoreSaved();
  putHandlersBack();
  unblock(before);
}

}  // namespace app::Lib::Question
