// Placeholders until the daemon file's location and the snap check land.
#include "app/Command/Mirror/DaemonConfigPath.hpp"
#include "app/Command/Mirror/Snap.hpp"

namespace app::Command::Mirror {

std::string getConfigFilePath() { return getLinuxConfigFilePath(); }
std::string getLinuxConfigFilePath() { return "/etc/docker/daemon.json"; }
OptionMap parseCommand(std::string_view) { return {}; }
bool isSnap() { return false; }

}  // namespace app::Command::Mirror
