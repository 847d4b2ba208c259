#pragma once

// Host checks. They never report an error: whatever goes wrong counts as "no". Nothing is
// cached; every call looks again.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.hpp"

namespace app::Utils {

// Marker files first, then "synoservice" in the output of `ps -ef`. Prints nothing.
bool IsRunningOnSynology();
// Whether `snap list | grep docker` shows a line, asked through the quiet runner. The error is
// always empty.
base::Result<bool> IsSnapDocker();

// A runner that hands back the output only, as the two snap checks use them.
using OutputRunner =
    std::function<std::string(std::string_view name, const std::vector<std::string>& args)>;
// No when snap is not on PATH; otherwise whether `snap list | grep docker`, run through the
// runner, wrote anything but white space.
bool SnapListShowsDocker(const OutputRunner& run);

}  // namespace app::Utils
