#pragma once

// What both mirror commands show on a Synology system instead of editing Docker's files: the
// running kernel, the platform and the DSM version, and where the manual guide is. Prints
// three lines and ends with success; asks nothing, writes nothing, runs no program.

#include <string>
#include <vector>

#include "base/ExitStatus.hpp"

namespace cli {
class Command;
}

namespace app::Command::Mirror {

struct SynologyReport {
  static base::ExitStatus Run(const cli::Command& command, const std::vector<std::string>& args);
};

// The running kernel's release as uname(2) gives it; empty if it cannot be had.
std::string kernelRelease();

}  // namespace app::Command::Mirror
