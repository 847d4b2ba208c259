#pragma once

// The operations both mirror commands share on a Linux host, under the names they carry in
// each: ConfigMirror::Linux and RemoveMirror::Linux take them all from here and add only their
// own Run.

#include "app/Command/Mirror/DaemonConfigPath.hpp"
#include "app/Command/Mirror/MirrorList.hpp"
#include "app/Command/Mirror/PrintingRunner.hpp"
#include "app/Command/Mirror/Reload.hpp"
#include "app/Command/Mirror/Snap.hpp"

namespace app::Command::Mirror {

struct LinuxOperations {
  static constexpr auto& Command = RunPrintingFailure;  // the printing runner
  static constexpr auto& getConfigFilePath = Mirror::getConfigFilePath;
  static constexpr auto& getLinuxConfigFilePath = Mirror::getLinuxConfigFilePath;
  static constexpr auto& parseCommand = Mirror::parseCommand;
  static constexpr auto& isSnap = Mirror::isSnap;
  static constexpr auto& reloadDocker = Mirror::reloadDocker;
  static constexpr auto& containsMirror = Mirror::containsMirror;
  static constexpr auto& removeMirror = Mirror::removeMirror;
};

}  // namespace app::Command::Mirror
