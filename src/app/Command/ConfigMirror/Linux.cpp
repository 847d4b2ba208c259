#include "app/Command/ConfigMirror/Linux.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "app/Command/Mirror/ContainerdStore.hpp"
#include "app/Command/Mirror/DaemonFile.hpp"
#include "app/Command/Mirror/MirrorList.hpp"
#include "app/Command/Mirror/Reload.hpp"
#include "app/Lib/Ask.hpp"
#include "app/Lib/Output.hpp"
#include "app/Settings.hpp"
#include "app/Utils/SettingsFile.hpp"
#include "base/ControlCharacters.hpp"

namespace app::Command {
namespace {

using Lib::printLine;
using Utils::SettingsMap;
namespace styles = Lib::styles;

// The list in registry-mirrors, or an empty list when the key is absent or holds anything else.
json::Value mirrorList(const SettingsMap& map) {
  const json::Value* found = Mirror::findMirrorList(map);
  return found != nullptr ? *found : json::Value::array();
}

// A forced overwrite replaces a file the program could not understand; its old content is
// copied aside first, and without that copy nothing is overwritten.
bool keepOldFile(Utils::SettingsFile& file) {
  base::Result<std::optional<std::string>> backup = file.backupConfig();
  if (!backup) {
    printLine(styles::error,
              base::EscapeControlCharacters("备份原配置文件失败，" + backup.error().message));
    return false;
  }
  if (backup.value()) {
    printLine(styles::notice, "原配置文件已备份到：",
              base::EscapeControlCharacters(*backup.value()));
  }
  return true;
}

// The restart offer once the mirror is in the file. The containerd image store sends the mirror
// no account, so a daemon file that turns it on, or a restarted daemon that runs on it, is
// followed by the notice that says where to find what to do.
base::ExitStatus reloadWithMirror(Mirror::DaemonFile& daemon, bool storeInFile) {
  const Mirror::Reloaded reloaded = Mirror::reloadDocker(*daemon.service);
  if (storeInFile || (reloaded.dockerInfo && Mirror::showsContainerdStore(*reloaded.dockerInfo))) {
    Mirror::printContainerdStoreNotice();
  }
  return base::ExitStatusOf(reloaded.ok);
}

// Puts the mirror first and writes the file; the restart is offered only after a good write.
base::ExitStatus writeAndReload(Mirror::DaemonFile& daemon, SettingsMap map) {
  const bool storeInFile = Mirror::enablesContainerdStore(map);
  auto mirrorFirst = [](SettingsMap& settings) {
    Mirror::putMirrorFirst(settings, Settings::MirrorURL);
  };
  if (base::Status written = daemon.settings.writeConfig(std::move(map), mirrorFirst); !written) {
    printLine(styles::error,
              base::EscapeControlCharacters("配置文件写入失败，" + written.error().message));
    return base::ExitStatus::Failure;
  }
  printLine(styles::success, "配置完成");
  return reloadWithMirror(daemon, storeInFile);
}

}  // namespace

base::ExitStatus ConfigMirror::Linux::Run(const cli::Command&, const std::vector<std::string>&) {
  Mirror::DaemonFile daemon = Mirror::installationDaemonFile();
  Utils::SettingsFile& file = daemon.settings;
  // The daemon file's lookup cannot fail; the path it answers first is held for the run.
  printLine(styles::notice, "配置文件路径：",
            base::EscapeControlCharacters(file.lookupPath().value()));

  base::Result<SettingsMap> read = file.readConfig();
  SettingsMap map;
  if (read) {
    map = std::move(read).value();
  } else {
    Lib::printFormat(styles::error, "读取配置文件失败: %v\n",
                     base::EscapeControlCharacters(read.error().message));
    // A path another user could steer is not offered for overwriting either.
    if (file.pathRefused()) {
      return base::ExitStatus::Failure;
    }
    if (!Lib::Ask::ConfirmationQuestion(
            "<warn>是否继续强行配置，且覆盖原配置文件？</>，默认:n [y/n] ", false)) {
      return base::ExitStatus::Failure;  // the file is not as asked: the mirror is not in it
    }
    if (!keepOldFile(file)) {
      return base::ExitStatus::Failure;
    }
    map = SettingsMap{{"log-level", "error"}};
  }

  const json::Value list = mirrorList(map);
  Mirror::printList(list);

  const std::string_view url = Settings::MirrorURL;
  if (!Mirror::containsMirror(list, url)) {
    return writeAndReload(daemon, std::move(map));
  }
  if (list.front().is_string() && list.front().get_ref<const std::string&>() == url) {
    printLine(styles::success, "您已经配置过Quelm镜像");
    file.release();
    return reloadWithMirror(daemon, Mirror::enablesContainerdStore(map));
  }
  if (Lib::Ask::ConfirmationQuestion(
          "检测到【Quelm镜像】不在首位，是否设置为首位加速？，默认:y [y/n] ", true)) {
    return writeAndReload(daemon, std::move(map));
  }
  // Declined: the file stays as the user wants it.
  printLine(styles::warning, "配置已结束！！！");
  file.release();
  return base::ExitStatusOf(Mirror::reloadDocker(*daemon.service).ok);
}

}  // namespace app::Command
