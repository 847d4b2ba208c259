#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/Interfaces/Command.hpp"
#include "app/Utils/SettingsFile.hpp"
#include "base/Result.hpp"
#include "net/HttpsGet.hpp"

namespace app::Command {

class ConfigAccount final : public Interfaces::Command {
 public:
  // Verifies the account at the token endpoint, then runs the configuration dialogue and
  // writes the client file. The error is what Run prints before it ends with a failure.
  static base::Status testLogin(const std::string& account, const std::string& password);
  // The client file: $HOME/.docker/config.json, or under snap/docker/current for a snap Docker.
  static base::Result<std::string> getConfigFilePath();
  static base::Result<std::string> getLinuxConfigFilePath();
  // Puts {"auth": base64(account ":" password)} into auths under the key; changes map in place.
  static Utils::SettingsMap& addAccountConfig(const std::string& account,
                                              const std::string& password, std::string_view key,
                                              Utils::SettingsMap& map);
  // base64(account ":" password), the form of both the Basic header and the auth entries; no
  // other copy of the joined text stays behind.
  static std::string encodeCredentials(const std::string& account, const std::string& password);
  // Wipes every auths entry's "auth" text in the map, once the map is written.
  static void wipeCredentials(Utils::SettingsMap& map);

  // The token endpoint's answer judged: passed only for status 200 and a JSON object whose
  // "token" is a non-empty string. The error is the text testLogin returns.
  static base::Status judgeTokenAnswer(const net::HttpsResponse& response);
  // Whether the Docker client will ask a credentials helper instead of reading the auths
  // entries just written: a non-empty credsStore, or a credHelpers entry for one of the keys.
  static bool credentialHelperTakesOver(const Utils::SettingsMap& map,
                                        const std::vector<std::string_view>& writtenKeys);

  std::string GetLong() const override {
    return "帮助你快速配置所有的Quelm支持的docker代理仓库的镜像地址";
  }
  std::string GetShort() const override { return "配置Quelm镜像账号"; }
  std::string GetUse() const override { return "config:account"; }
  base::ExitStatus Run(const cli::Command& command,
                       const std::vector<std::string>& args) const override;

 private:
  // The dialogue after a passed verification: read the client file, ask registry by
  // registry, write the file once. The error is the failed read or write.
  static base::Status configureAccounts(const std::string& account, const std::string& password);
  // The client-file variant of the settings file: silent when missing, new files 0600.
  static Utils::SettingsFile clientFile();
};

}  // namespace app::Command
