#pragma once

// A directory entry that must not outlive the process: while it is armed, a signal that would
// end the process removes the entry first and then ends the process by that same signal. A
// kill (SIGKILL) cannot be caught; the entry is therefore named only for the shortest time.

#include <signal.h>

#include <string>

namespace base {

// Holds every signal back for its lifetime, so that an entry made inside it is armed before
// any signal can end the process.
class SignalsHeldBack {
 public:
  SignalsHeldBack();
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;
  ~SignalsHeldBack();

 private:
  sigset_t saved_;  // the signal mask before
};

// Removes the armed entry now, as an ending signal would: for a process that ends without its
// destructors running. Takes no memory and is async-signal-safe.
void RemoveArmedEntry() noexcept;

class RemovedOnSignal {
 public:
  RemovedOnSignal() = default;
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
  ~RemovedOnSignal() { disarm(); }

  // Only one entry can be armed at a time. Signals that are ignored, or that another part of
  // the program handles, are left as they are.
  void arm(int directory, const std::string& name);
  // The entry was renamed into place or removed: the signals get their old actions back.
  void disarm();

 private:
  bool armed_ = false;
};

}  // namespace base
