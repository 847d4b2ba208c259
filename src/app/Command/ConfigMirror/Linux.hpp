#pragma once

// config:mirror on a Linux host: puts the service's Docker Hub mirror first in the daemon
// file's registry-mirrors, keeping every other setting, then offers to restart Docker.
// The operations it shares with the other mirror command are written once, in Mirror/, and
// called as Mirror::containsMirror, Mirror::reloadDocker and so on.

#include <string>
#include <vector>

#include "app/Command/ConfigMirror.hpp"

namespace app::Command {

struct ConfigMirror::Linux {
  // Every outcome is printed. Fails when the daemon file could not be read and was not
  // replaced, when its backup or its write failed, or when the restart asked for failed.
  static base::ExitStatus Run(const cli::Command& command, const std::vector<std::string>& args);
};

}  // namespace app::Command
