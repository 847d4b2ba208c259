#pragma once

// remove:mirror on a Linux host: takes every copy of the service's Docker Hub mirror out of
// the daemon file's registry-mirrors, keeping everything else, then offers to restart Docker.

#include <string>
#include <vector>

#include "app/Command/Mirror/LinuxOperations.hpp"
#include "app/Command/RemoveMirror.hpp"

namespace app::Command {

struct RemoveMirror::Linux : Mirror::LinuxOperations {
  // Every outcome is printed, and the run ends with success, so a following step always runs.
  static base::ExitStatus Run(const cli::Command& command, const std::vector<std::string>& args);
};

}  // namespace app::Command
