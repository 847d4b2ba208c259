#pragma once

// The Docker daemon's configuration file as the mirror commands read and write it: the path
// is looked up again from the running daemon at every read and write, a missing file is
// announced in the warning style, and a new file is created with mode 0644.

#include <memory>

#include "app/Command/Mirror/DaemonConfigPath.hpp"
#include "app/Utils/SettingsFile.hpp"

namespace app::Command::Mirror {

// One command's daemon file, and the Docker service of the daemon whose file it is as the first
// lookup of the path found it (the later lookups must agree on the path): the restart goes to
// that service.
struct DaemonFile {
  Utils::SettingsFile settings;
  std::shared_ptr<const DockerService> service;
};

// For config:mirror.
DaemonFile installationDaemonFile();
// For remove:mirror: normaliseRegistryMirrors runs before every write.
DaemonFile removalDaemonFile();

// Puts an empty list under registry-mirrors when the key is absent or null, so that a list
// emptied by the removal is written as [] and never as null; any other value stays.
void normaliseRegistryMirrors(Utils::SettingsMap& map);

}  // namespace app::Command::Mirror
