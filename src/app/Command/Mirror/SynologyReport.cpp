#include "app/Command/Mirror/SynologyReport.hpp"

#include <sys/utsname.h>

#include "app/Lib/Output.hpp"
#include "app/Settings.hpp"
#include "app/Utils/Synology.hpp"
#include "base/ControlCharacters.hpp"

namespace app::Command::Mirror {

std::string kernelRelease() {
  struct utsname names {};
  if (::uname(&names) != 0) {
    return "";
  }
  return names.release;
}

base::ExitStatus SynologyReport::Run(const cli::Command&, const std::vector<std::string>&) {
  // Read in the order they are shown; the Synology files are read anew on every run.
  const std::string kernel = kernelRelease();
  const std::string platform = Utils::Synology::GetPlatform();
  const std::string version = Utils::Synology::GetDSMVersion();
  // The values come from files: shown, never obeyed by the terminal.
  Lib::printLine(Lib::styles::info,
                 base::EscapeControlCharacters(Lib::fillPattern(
                     "群晖系统内核：%s 平台：%s 版本：%s", {kernel, platform, version})));
  Lib::printLine(Lib::styles::warning, "暂时不支持配置使用命令配置，建议手动配置");
  Lib::printLine(Lib::styles::warning,
                 std::string("配置参考：") + std::string(Settings::SynologyGuideURL));
  return base::ExitStatus::Success;
}

}  // namespace app::Command::Mirror
