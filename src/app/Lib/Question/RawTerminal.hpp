#pragma once

// Raw mode for the terminal on a descriptor, held for the guard's lifetime: the saved settings
// come back when it ends, and also when a signal meanwhile ends the process (which it then
// still does, by that signal) or stops it; a continue makes the terminal raw again. One guard
// at a time; the only user of the terminal interface.

#include "base/Result.hpp"

namespace app::Lib::Question {

class RawTerminal {
 public:
  // Saves the terminal's settings and applies raw mode at once. On failure nothing is changed
  // and status() holds the system's text, "inappropriate ioctl for device" for a non-terminal.
  explicit RawTerminal(int fd);
  // Puts the saved settings back (a failure is ignored), then the signal dispositions.
  ~RawTerminal();

  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  const base::Status& status() const { return status_; }

  // Puts the saved settings back now, as an ending signal would: for a process that ends
  // without its destructors running. Takes no memory.
  static void RestoreBeforeExit() noexcept;

 private:
  base::Status status_;
  bool raw_ = false;
};

}  // namespace app::Lib::Question
