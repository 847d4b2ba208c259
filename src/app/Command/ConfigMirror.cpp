/*
 * Picks one of two handlers for the host and returns its exit status unchanged.
 */
#include "app/Command/ConfigMirror.hpp"

#include "app/Command/ConfigMirror/Linux.hpp"
#include "app/Command/Mirror/SynologyReport.hpp"
#include "app/Utils/HostChecks.hpp"

namespace app::Command {

base::ExitStatus ConfigMirror::Run(const cli::Command& command,
                                   const std::vector<std::string>& args) const {
  // Decided before anything else runs, because Linux::Run can rewrite the daemon file and restart
  // Docker.
  if (Utils::IsRunningOnSynology()) {
    return Synology::Run(command, args);
  }
  return Linux::Run(command, args);
}

}  // namespace app::Command
