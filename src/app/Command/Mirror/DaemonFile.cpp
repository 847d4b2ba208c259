#include "app/Command/Mirror/DaemonFile.hpp"

#include <string>

#include "app/Command/Mirror/DaemonConfigPath.hpp"

namespace app::Command::Mirror {
namespace {

Utils::SettingsFileVariant daemonVariant(bool normaliseRegistryMirrors) {
  Utils::SettingsFileVariant variant;
  // The daemon file's lookup cannot fail: without a daemon it is the default path.
  variant.lookupPath = [] { return base::Result<std::string>(getConfigFilePath()); };
  variant.noticeMissingFile = true;
  variant.normaliseRegistryMirrors = normaliseRegistryMirrors;
  variant.newFileMode = 0644;
  return variant;
}

}  // namespace

Utils::SettingsFile installationDaemonFile() { return Utils::SettingsFile(daemonVariant(false)); }

Utils::SettingsFile removalDaemonFile() { return Utils::SettingsFile(daemonVariant(true)); }

}  // namespace app::Command::Mirror
