#pragma once

// Host checks and the quiet runner. The checks never report an error: whatever goes wrong
// counts as "no". Nothing is cached; every call looks again.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Utils/Process.hpp"
#include "base/Result.hpp"

namespace app::Utils {

struct Utils {
  // Marker files first, then "synoservice" in the output of `ps -ef`. Prints nothing.
  static bool IsRunningOnSynology();
  // Whether `snap list | grep docker` shows a line. The error is always empty.
  static base::Result<bool> IsSnapDocker();
  // The quiet runner: the output on success; on failure an empty output and the failure as
  // the error. Prints nothing.
  static RunResult Command(std::string_view name, const std::vector<std::string>& args);

  // A runner that hands back the output only, as the two snap checks use them.
  using OutputRunner =
      std::function<std::string(std::string_view name, const std::vector<std::string>& args)>;
  // No when snap is not on PATH; otherwise whether `snap list | grep docker`, run through the
  // runner, wrote anything but white space.
  static bool SnapListShowsDocker(const OutputRunner& run);
};

}  // namespace app::Utils
