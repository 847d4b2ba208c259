#include "app/Command/Config.hpp"

#include "app/Command/ConfigAccount.hpp"
#include "app/Command/ConfigMirror.hpp"

namespace app::Command {

// The account step always follows the mirror step, on a Synology system too; the run ends as
// the account step does.
base::ExitStatus Config::Run(const cli::Command& command,
                             const std::vector<std::string>& args) const {
  ConfigMirror().Run(command, args);
  return ConfigAccount().Run(command, args);
}

}  // namespace app::Command
