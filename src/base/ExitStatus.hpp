#pragma once

// The status the process ends with. Commands hand it back to the one place that ends the
// process, main, instead of ending it themselves, so every caller's frame is unwound.

namespace base {

enum class ExitStatus : int {
  Success = 0,
  Failure = 1,
};

inline constexpr ExitStatus ExitStatusOf(bool succeeded) {
  return succeeded ? ExitStatus::Success : ExitStatus::Failure;
}

}  // namespace base
