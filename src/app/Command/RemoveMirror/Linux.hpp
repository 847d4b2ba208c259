#pragma once

// remove:mirror on a Linux host: takes every copy of the service's Docker Hub mirror out of
// the daemon file's registry-mirrors, keeping everything else, then offers to restart Docker.
// The operations it shares with the other mirror command are written once, in Mirror/, and
// called as Mirror::containsMirror, Mirror::reloadDocker and so on.

#include <string>
#include <vector>

#include "app/Command/RemoveMirror.hpp"

namespace app::Command {

struct RemoveMirror::Linux {
  // Every outcome is printed. Fails when the daemon file could not be read and was not
  // replaced, when its backup or its write failed, or when the restart asked for failed.
  static base::ExitStatus Run(const cli::Command& command, const std::vector<std::string>& args);
};

}  // namespace app::Command
