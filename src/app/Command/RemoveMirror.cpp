/*
 * Checks the host on each run and passes the arguments unchanged either to the Synology report or
 * to the removal on a Linux host.
 */
#include "app/Command/RemoveMirror.hpp"

#include "app/Command/Mirror/SynologyReport.hpp"
#include "app/Command/RemoveMirror/Linux.hpp"
#include "app/Utils/HostChecks.hpp"

namespace app::Command {

base::ExitStatus RemoveMirror::Run(const cli::Command& command,
                                   const std::vector<std::string>& args) const {
  if (Utils::IsRunningOnSynology()) {
    return Synology::Run(command, args);
  }
  return Linux::Run(command, args);
}

}  // namespace app::Command
