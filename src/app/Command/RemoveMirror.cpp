#include "app/Command/RemoveMirror.hpp"

#include "app/Command/Mirror/SynologyReport.hpp"
#include "app/Command/RemoveMirror/Linux.hpp"
#include "app/Utils/HostChecks.hpp"

namespace app::Command {

void RemoveMirror::Run(const cli::Command& command, const std::vector<std::string>& args) const {
  if (Utils::IsRunningOnSynology()) {
    Synology::Run(command, args);
  } else {
    Linux::Run(command, args);
  }
}

}  // namespace app::Command
