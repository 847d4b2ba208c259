/*
 * Builds the settings object for the Docker daemon's file together with a shared slot for the
 * Docker service, which the path lookup fills in when it first runs. The two public builders
 * differ only in the hook run before a write.
 */
#include "app/Command/Mirror/DaemonFile.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/Command/Mirror/DaemonConfigPath.hpp"
#include "app/Command/Mirror/MirrorList.hpp"

namespace app::Command::Mirror {
namespace {

DaemonFile daemonFile(std::function<void(Utils::SettingsMap&)> beforeWrite) {
  // The lookup closure and the returned struct share this one object, so a service found after the
  // return still reaches the holder of the struct. Until then it reads System.
  auto service = std::make_shared<DockerService>(DockerService::System);
  Utils::SettingsFileVariant variant;
  // The daemon file's lookup cannot fail: without a daemon it is the default path.
  variant.lookupPath = [service, looked = false]() mutable {
    DaemonConfigChoice choice = lookUpDaemonConfig();
    if (!looked) {
      *service = choice.service;
      looked = true;
    }
    return base::Result<std::string>(std::move(choice.path));
  };
  variant.noticeMissingFile = true;
  variant.beforeWrite = std::move(beforeWrite);
  variant.newFileMode = 0644;
  return {Utils::SettingsFile(std::move(variant)), std::move(service)};
}

}  // namespace

DaemonFile installationDaemonFile() { return daemonFile(nullptr); }

DaemonFile removalDaemonFile() { return daemonFile(&normaliseRegistryMirrors); }

void normaliseRegistryMirrors(Utils::SettingsMap& map) {
  auto mirrors = map.find(kRegistryMirrors);
  if (mirrors == map.end() || mirrors->is_null()) {
    map[std::string(kRegistryMirrors)] = Utils::SettingsMap::array();
  }
}

}  // namespace app::Command::Mirror
