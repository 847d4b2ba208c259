// The registry-by-registry dialogue after a passed account check.
#include <string>
#include <string_view>
#include <vector>

#include "app/Command/ConfigAccount.hpp"
#include "app/Lib/Ask.hpp"
#include "app/Lib/Output.hpp"
#include "app/Settings.hpp"
#include "json/Release.hpp"

namespace app::Command {

base::Status ConfigAccount::configureAccounts(const std::string& account,
                                              const std::string& password) {
  using Lib::Ask;
  namespace styles = Lib::styles;
  const std::string domain(Settings::DockerHubDomain);

  Utils::SettingsFile file = clientFile();
  base::Result<Utils::SettingsMap> read = file.readConfig();
  if (!read) {
    return read.error();
  }
  Utils::SettingsMap map = std::move(read).value();
  const json::ReleasedOnExit released{map};
  // The checks below look at the entries as they were read, not at those added since. Only
  // which keys were there is kept: a copy of the entries would be their credentials once more.
  bool hubAccountRead = false;
  bool mirrorAccountRead = false;
  if (auto found = map.find("auths"); found != map.end() && found->is_object()) {
    hubAccountRead = found->contains(Settings::DockerHubAuthKey);
    mirrorAccountRead = found->contains(Settings::DockerHubMirrorHost);
  }
  // The keys answered yes; their entries are made when the file is written, on the content
  // then current.
  std::vector<std::string_view> written;
  auto add = [&](std::string_view key) { written.push_back(key); };

  if (hubAccountRead) {
    Lib::printLine(styles::warning, "已经配置过 " + domain + " 的账号");
  } else {
    Lib::printLine(styles::warning, "未配置过 " + domain + " 的账号");
  }
  Lib::printLine(styles::comment, "是否将 " + domain + " 的账号位置配置成Quelm镜像的账号?");
  Lib::printLine(styles::comment, "为什么这么做? 见: " + std::string(Settings::LoginGuideURL));
  Lib::printLine(styles::comment, "能在无前缀时候走VIP加速通道！！！");
  if (Ask::ConfirmationQuestion("强烈建议输入y，默认:n [y/n] ", false)) {
    add(Settings::DockerHubAuthKey);
  }

  for (const Settings::MirrorHost& row : Settings::MirrorHosts) {
    const std::string upstream(row.upstream);
    if (Ask::ConfirmationQuestion("是否加速 " + upstream + " ？默认:y [y/n] ", true)) {
      Lib::printLine(styles::notice,
                     "使用方法：将【" + upstream + "】替换成【" + std::string(row.mirror) + "】");
      add(row.mirror);
    }
  }

  if (mirrorAccountRead) {
    Lib::printLine(styles::warning, "已经配置过Quelm镜像的账号!!!");
    if (Ask::ConfirmationQuestion("是否覆盖账号配置，默认:y [y/n] ", true)) {
      add(Settings::DockerHubMirrorHost);
    }
  } else {
    add(Settings::DockerHubMirrorHost);
  }

  // The one write of the run, also when no entry changed. The map it writes, and the encoded
  // credentials in it, are wiped once it is done.
  bool helperTakesOver = false;
  auto addEntries = [&](Utils::SettingsMap& settings) {
    for (std::string_view key : written) {
      addAccountConfig(account, password, key, settings);
    }
    helperTakesOver = credentialHelperTakesOver(settings, written);
  };
  if (base::Status status = file.writeConfig(std::move(map), addEntries); !status) {
    return status;
  }
  Lib::printLine(styles::success, "账号配置成功");
  if (helperTakesOver) {
    Lib::printLine(styles::warning,
                   "注意：config.json 设置了凭据助手（credsStore/credHelpers），Docker "
                   "会优先使用凭据助手，上述账号配置可能不会生效");
  }
  return {};
}

}  // namespace app::Command
