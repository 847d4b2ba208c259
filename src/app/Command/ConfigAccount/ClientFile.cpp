// Where the Docker client keeps config.json, and the credentials entries written into it.
#include <cstdlib>

#include "app/Command/ConfigAccount.hpp"
#include "app/Utils/HostChecks.hpp"
#include "net/Encoding.hpp"

namespace app::Command {

base::Result<std::string> ConfigAccount::getConfigFilePath() { return getLinuxConfigFilePath(); }

base::Result<std::string> ConfigAccount::getLinuxConfigFilePath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return base::Error{"$HOME is not defined"};
  }
  base::Result<bool> snap = Utils::IsSnapDocker();
  if (!snap) {
    return snap.error();
  }
  // HOME is taken as it is: a trailing slash gives a doubled one.
  if (snap.value()) {
    return std::string(home) + "/snap/docker/current/.docker/config.json";
  }
  return std::string(home) + "/.docker/config.json";
}

Utils::SettingsFile ConfigAccount::clientFile() {
  return Utils::SettingsFile(Utils::SettingsFileVariant{
      .lookupPath = &getConfigFilePath,
      .noticeMissingFile = false,
      .beforeWrite = nullptr,
      .newFileMode = 0600,
  });
}

Utils::SettingsMap& ConfigAccount::addAccountConfig(const std::string& account,
                                                    const std::string& password,
                                                    std::string_view key, Utils::SettingsMap& map) {
  const std::string encoded = net::Base64Encode(account + ":" + password);
  Utils::SettingsMap auths = Utils::SettingsMap::object();
  if (auto found = map.find("auths"); found != map.end() && found->is_object()) {
    auths = std::move(*found);
  }
  // The whole entry is replaced: other members of an earlier one go with it.
  auths[std::string(key)] = Utils::SettingsMap::object({{"auth", encoded}});
  map["auths"] = std::move(auths);
  return map;
}

bool ConfigAccount::credentialHelperTakesOver(const Utils::SettingsMap& map,
                                              const std::vector<std::string_view>& writtenKeys) {
  auto nonEmptyText = [](const Utils::SettingsMap& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
  };
  if (auto store = map.find("credsStore"); store != map.end() && nonEmptyText(*store)) {
    return true;
  }
  auto helpers = map.find("credHelpers");
  if (helpers == map.end() || !helpers->is_object()) {
    return false;
  }
  for (std::string_view key : writtenKeys) {
    if (auto helper = helpers->find(std::string(key));
        helper != helpers->end() && nonEmptyText(*helper)) {
      return true;
    }
  }
  return false;
}

}  // namespace app::Command
