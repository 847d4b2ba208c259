/*
 * Keeps one directory entry in process-wide state so that a signal handler can unlink it before
 * the process ends. Arming fills that state, then installs the handler; disarming clears it and
 * restores the old actions. Both block signals meanwhile, so a handler on the same thread cannot
 * see it half written.
 */
#include "base/RemovedOnSignal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/EndingSignals.hpp"

namespace base {
namespace {

constexpr std::size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// What the handler reads; written only while every signal is held back.
volatile sig_atomic_t gArmed = 0;
// Borrowed: the caller must keep it open until disarm.
int gDirectory = -1;
char gName[256];
struct sigaction gPrevious[kSignalCount];
bool gInstalled[kSignalCount];

void removeArmed() {
  if (gArmed) {
    ::unlinkat(gDirectory, gName, 0);
    gArmed = 0;
  }
}

extern "C" void removeThenEnd(int signal) {
  removeArmed();
  // SA_RESETHAND has put back the default action, and SA_NODEFER lets it act at once.
  ::raise(signal);
}

}  // namespace

void RemoveArmedEntry() noexcept {
  SignalsHeldBack held;  // no handler removes it at the same time
  removeArmed();
}

SignalsHeldBack::SignalsHeldBack() {
  sigset_t all;
  ::sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &saved_);
}

// When nested, the saved mask is already full, so signals stay blocked until the outer holder
// ends.
SignalsHeldBack::~SignalsHeldBack() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void RemovedOnSignal::arm(int directory, const std::string& name) {
  // A 255-byte name still fits with its closing null; a longer one leaves armed_ false.
  if (armed_ || name.size() >= sizeof gName) {
    return;
  }
  SignalsHeldBack held;
  std::memcpy(gName, name.c_str(), name.size() + 1);
  gDirectory = directory;
  gArmed = 1;
  struct sigaction action {};
  action.sa_handler = removeThenEnd;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  ::sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    gInstalled[i] = false;
    if (::sigaction(kEndingSignals[i], nullptr, &gPrevious[i]) != 0 ||
        gPrevious[i].sa_handler != SIG_DFL || (gPrevious[i].sa_flags & SA_SIGINFO)) {
      continue;
    }
    gInstalled[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
  armed_ = true;
}

void RemovedOnSignal::disarm() {
  if (!armed_) {
    return;
  }
  SignalsHeldBack held;
  gArmed = 0;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    // Signals that arm skipped keep whatever action they have now.
    if (gInstalled[i]) {
      ::sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
    }
    gInstalled[i] = false;
  }
  armed_ = false;
}

}  // namespace base
