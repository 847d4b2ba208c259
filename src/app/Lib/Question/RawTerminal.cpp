#include "app/Lib/Question/RawTerminal.hpp"

#include <termios.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include "base/SystemError.hpp"

namespace app::Lib::Question {
namespace {

// The signals whose default action ends the process and that can reach it while the terminal
// is raw: from outside (the keyboard sends none in raw mode), or SIGPIPE when the echo is
// written to a pipe whose reader has gone.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM};
constexpr std::size_t kSignalCount = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);

// Shared with the signal handler, so at file scope; written only while no handler is set.
int gFd = -1;
termios gSaved{};
struct sigaction gPrevious[kSignalCount];
bool gReplaced[kSignalCount];

int getAttributes(int fd, termios& attributes) {
  while (::tcgetattr(fd, &attributes) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// TCSANOW: neither waits for output to drain nor drops typed input.
int setAttributes(int fd, const termios& attributes) {
  while (::tcsetattr(fd, TCSANOW, &attributes) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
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

// Puts the user's settings back, then hands the signal to the disposition it had before the
// entry and sends it again; with the default one the process ends as it would have.
extern "C" void restoreAndResend(int signal) {
  const int savedErrno = errno;
  setAttributes(gFd, gSaved);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kEndingSignals[i] == signal) {
      ::sigaction(signal, &gPrevious[i], nullptr);
    }
  }
  // Blocked while this handler runs, so it is delivered as the handler returns.
  ::raise(signal);
  errno = savedErrno;
}

void replaceHandlers() {
  struct sigaction action {};
  action.sa_handler = restoreAndResend;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) {
    sigaddset(&action.sa_mask, signal);
  }
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    gReplaced[i] = false;
    if (::sigaction(kEndingSignals[i], nullptr, &gPrevious[i]) != 0) {
      continue;
    }
    // An ignored signal would not have ended the process; it stays ignored.
    if (gPrevious[i].sa_handler == SIG_IGN && !(gPrevious[i].sa_flags & SA_SIGINFO)) {
      continue;
    }
    gReplaced[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

void putHandlersBack() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (gReplaced[i]) {
      ::sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
      gReplaced[i] = false;
    }
  }
}

}  // namespace

RawTerminal::RawTerminal(int fd) {
  termios current{};
  if (int error = getAttributes(fd, current); error != 0) {
    status_ = base::Error{base::ErrnoText(error)};
    return;
  }
  gFd = fd;
  gSaved = current;
  // Before the switch, so that no moment exists in which the terminal is raw and a signal
  // would leave it so.
  replaceHandlers();
  if (int error = setAttributes(fd, rawAttributes(current)); error != 0) {
    putHandlersBack();
    status_ = base::Error{base::ErrnoText(error)};
    return;
  }
  raw_ = true;
}

RawTerminal::~RawTerminal() {
  if (!raw_) {
    return;
  }
  // Settings first: a signal arriving in between finds its handler still set and restores
  // again, which is harmless.
  setAttributes(gFd, gSaved);
  putHandlersBack();
}

}  // namespace app::Lib::Question
