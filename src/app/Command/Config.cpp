#include "app/Command/Config.hpp"

#include "app/Command/ConfigAccount.hpp"
#include "app/Command/ConfigMirror.hpp"

namespace app::Command {

// The mirror step never ends the process, so the account step always follows, on a Synology
// system too.
void Config::Run(const cli::Command& command, const std::vector<std::string>& args) const {
  ConfigMirror().Run(command, args);
  ConfigAccount().Run(command, args);
}

}  // namespace app::Command
