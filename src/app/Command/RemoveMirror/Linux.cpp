/*
 * Runs the removal as one sequence: show the path, read the settings, search the list, write the
 * change, offer the restart. A failed read or write ends the run before a restart is offered.
 * Settings without a list end it at once with success, while a list without the mirror still leads
 * to the offer.
 */
#include "app/Command/RemoveMirror/Linux.hpp"

#include <string_view>
#include <utility>

#include "app/Command/Mirror/DaemonFile.hpp"
#include "app/Command/Mirror/MirrorList.hpp"
#include "app/Command/Mirror/Reload.hpp"
#include "app/Lib/Output.hpp"
#include "app/Settings.hpp"
#include "app/Utils/SettingsFile.hpp"
#include "base/ControlCharacters.hpp"

namespace app::Command {
namespace {

using Lib::printLine;
namespace styles = Lib::styles;

}  // namespace

base::ExitStatus RemoveMirror::Linux::Run(const cli::Command&, const std::vector<std::string>&) {
  Mirror::DaemonFile daemon = Mirror::removalDaemonFile();
  Utils::SettingsFile& file = daemon.settings;
  // The daemon file's lookup cannot fail; the path it answers first is held for the run.
  printLine(styles::notice, "配置文件路径：",
            base::EscapeControlCharacters(file.lookupPath().value()));

  base::Result<Utils::SettingsMap> read = file.readConfig();
  if (!read) {
    Lib::printFormat(styles::error, "读取配置文件失败: %v\n",
                     base::EscapeControlCharacters(read.error().message));
    return base::ExitStatus::Failure;
  }
  Utils::SettingsMap map = std::move(read).value();

  const json::Value* found = Mirror::findMirrorList(map);
  if (found == nullptr) {
    printLine(styles::warning, "因为不存在Quelm镜像配置，所以您不需要移除配置！");
    return base::ExitStatus::Success;
  }
  // found points into map, which is moved away below; the copy stays valid on its own.
  const json::Value list = *found;
  Mirror::printList(list);

  if (!Mirror::containsMirror(list, Settings::MirrorURL)) {
    printLine(styles::success, "没有发现Quelm镜像配置，无需移除配置");
    // Nothing is written on this path, so release is called here, before the offer waits for an
    // answer.
    file.release();
    return base::ExitStatusOf(Mirror::reloadDocker(*daemon.service).ok);
  }
  printLine(styles::success, "正在移除Quelm镜像配置...");
  // The change is handed over as a function and map goes in unedited, so the same step can be made
  // on newer content too; a second run over the same settings removes nothing more.
  auto mirrorOut = [](Utils::SettingsMap& settings) {
    Mirror::takeMirrorOut(settings, Settings::MirrorURL);
  };
  if (base::Status written = file.writeConfig(std::move(map), mirrorOut); !written) {
    printLine(styles::error,
              base::EscapeControlCharacters("配置文件写入失败，" + written.error().message));
    return base::ExitStatus::Failure;
  }
  // The file is as asked; a failed restart still ends with status 1.
  const bool restarted = Mirror::reloadDocker(*daemon.service).ok;
  // Printed even when the restart failed; restarted is also true when the user declined it.
  printLine(styles::success, "Quelm镜像配置移除成功");
  return base::ExitStatusOf(restarted);
}

}  // namespace app::Command
