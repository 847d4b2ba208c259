#include "app/Command/Config.hpp"

#include "app/Command/ConfigAccount.hpp"
#include "app/Command/ConfigMirror.hpp"

namespace app::Command {

// The account step always follows the mirror step, on a Synology system too, whatever the
// mirror step did; the run fails when either step failed.
base::ExitStatus Config::Run(const cli::Command& command,
                             const std::vector<std::string>& args) const {
  const base::ExitStatus mirror = ConfigMirror().Run(command, args);
  const base::ExitStatus account = ConfigAccount().Run(command, args);
  return mirror == base::ExitStatus::Success ? account : mirror;
}

}  // namespace app::Command
