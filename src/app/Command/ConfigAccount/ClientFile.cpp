// Where the Docker client keeps config.json, and the credentials entries written into it.
#include <cstdlib>

#include "app/Command/ConfigAccount.hpp"
#include "app/Utils/HostChecks.hpp"
#include "base/Wipe.hpp"
#include "json/Release.hpp"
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
  Utils::SettingsMap auths = Utils::SettingsMap::object();
  const json::ReleasedOnExit released{auths};
  if (auto found = map.find("auths"); found != map.end() && found->is_object()) {
    auths = std::move(*found);
  }
  // The whole entry is replaced: other members of an earlier one go with it. The encoded form
  // is moved in, not copied, so that the map holds its only copy (wipeCredentials).
  std::string encoded = encodeCredentials(account, password);
  Utils::SettingsMap entry = Utils::SettingsMap::object();
  entry["auth"] = std::move(encoded);
  base::Wipe(encoded);  // a short text is copied by the move, not taken
  auths[std::string(key)] = std::move(entry);
  map["auths"] = std::move(auths);
  return map;
}

std::string ConfigAccount::encodeCredentials(const std::string& account,
                                             const std::string& password) {
  std::string joined;
  joined.reserve(account.size() + 1 + password.size());
  joined.append(account).append(":").append(password);
  std::string encoded = net::Base64Encode(joined);
  base::Wipe(joined);
  return encoded;
}

void ConfigAccount::wipeCredentials(Utils::SettingsMap& map) {
  auto auths = map.find("auths");
  if (auths == map.end() || !auths->is_object()) {
    return;
  }
  for (Utils::SettingsMap& entry : *auths) {
    if (!entry.is_object()) {
      continue;
    }
    if (auto auth = entry.find("auth"); auth != entry.end() && auth->is_string()) {
      base::Wipe(auth->get_ref<std::string&>());
    }
  }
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
