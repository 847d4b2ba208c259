#pragma once

// remove:mirror on a Linux host: takes every copy of the service's Docker Hub mirror out of
// the daemon file's registry-mirrors, keeping everything else, then offers to restart Docker.

#include <string>
#include <vector>

#include "app/Command/Mirror/DaemonConfigPath.hpp"
#include "app/Command/Mirror/MirrorList.hpp"
#include "app/Command/Mirror/PrintingRunner.hpp"
#include "app/Command/Mirror/Reload.hpp"
#include "app/Command/Mirror/Snap.hpp"
#include "app/Command/RemoveMirror.hpp"

namespace app::Command {

struct RemoveMirror::Linux {
  // Never ends the process: every outcome is printed, so a following step always runs.
  static void Run(const cli::Command& command, const std::vector<std::string>& args);

  // The operations both mirror commands share, under the names they carry in each.
  static constexpr auto& Command = Mirror::Command;
  static constexpr auto& getConfigFilePath = Mirror::getConfigFilePath;
  static constexpr auto& getLinuxConfigFilePath = Mirror::getLinuxConfigFilePath;
  static constexpr auto& parseCommand = Mirror::parseCommand;
  static constexpr auto& isSnap = Mirror::isSnap;
  static constexpr auto& reloadDocker = Mirror::reloadDocker;
  static constexpr auto& containsMirror = Mirror::containsMirror;
  static constexpr auto& removeMirror = Mirror::removeMirror;
};

}  // namespace app::Command
