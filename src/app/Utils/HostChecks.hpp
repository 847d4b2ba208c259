#pragma once

// Host checks. They never report an error: whatever goes wrong counts as "no". Nothing is
// cached; every call looks again.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.hpp"

namespace app::Utils {

// Marker files first, then a process of root's named synoservice in the output of `ps -ef`.
// Prints nothing.
bool IsRunningOnSynology();

// Whether a `ps -ef` listing shows DSM's service manager: a process line that mentions
// "synoservice" and whose process the judge takes for root's synoservice, asked by the id the
// line shows. Another user's process, or one in a container of another user, may call itself
// anything.
bool ProcessListShowsSynology(std::string_view psOutput,
                              const std::function<bool(std::string_view pid)>& isRootsSynoservice);
// The judge from /proc: the process's own command line names synoservice as its program, and
// its real and effective uid are both root's (ListedProcess.hpp).
bool IsRootsSynoservice(std::string_view pid);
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
