// Placeholders until account verification and the client file land.
#include "app/Command/ConfigAccount.hpp"

namespace app::Command {

base::Status ConfigAccount::testLogin(const std::string&, const std::string&) {
  return base::Error{"login failed"};
}
// Passes the Linux lookup's result on unchanged, its error included.
base::Result<std::string> ConfigAccount::getConfigFilePath() { return getLinuxConfigFilePath(); }
base::Result<std::string> ConfigAccount::getLinuxConfigFilePath() {
  return base::Error{"$HOME is not defined"};
}
// Hands back the caller's own map by reference with no entry added, so the result is valid only as
// long as that map lives.
Utils::SettingsMap& ConfigAccount::addAccountConfig(const std::string&, const std::string&,
                                                    std::string_view, Utils::SettingsMap& map) {
  return map;
}

}  // namespace app::Command
