#include "app/Command/Mirror/DaemonFile.hpp"

#include <string>
#include <utility>

#include "app/Command/Mirror/DaemonConfigPath.hpp"
#include "app/Command/Mirror/MirrorList.hpp"

namespace app::Command::Mirror {
namespace {

Utils::SettingsFileVariant daemonVariant(std::function<void(Utils::SettingsMap&)> beforeWrite) {
  Utils::SettingsFileVariant variant;
  // The daemon file's lookup cannot fail: without a daemon it is the default path.
  variant.lookupPath = [] { return base::Result<std::string>(getConfigFilePath()); };
  variant.noticeMissingFile = true;
  variant.beforeWrite = std::move(beforeWrite);
  variant.newFileMode = 0644;
  return variant;
}

}  // namespace

Utils::SettingsFile installationDaemonFile() { return Utils::SettingsFile(daemonVariant(nullptr)); }

Utils::SettingsFile removalDaemonFile() {
  return Utils::SettingsFile(daemonVariant(&normaliseRegistryMirrors));
}

void normaliseRegistryMirrors(Utils::SettingsMap& map) {
  auto mirrors = map.find(kRegistryMirrors);
  if (mirrors == map.end() || mirrors->is_null()) {
    map[std::string(kRegistryMirrors)] = Utils::SettingsMap::array();
  }
}

}  // namespace app::Command::Mirror
