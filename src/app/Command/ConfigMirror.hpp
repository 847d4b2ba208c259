#pragma once

#include <string>
#include <vector>

#include "app/Interfaces/Command.hpp"

namespace app::Command {

namespace Mirror {
struct SynologyReport;
}

class ConfigMirror final : public Interfaces::Command {
 public:
  struct Linux;                             // mirror installation on a Linux host
  using Synology = Mirror::SynologyReport;  // the report on a Synology system

  std::string GetLong() const override { return "快速配置Quelm镜像为您的镜像仓库首选"; }
  std::string GetShort() const override { return "快速配置Quelm镜像为您的镜像仓库首选"; }
  std::string GetUse() const override { return "config:mirror"; }
  // On a Synology system the report, otherwise the installation; asked anew on every run.
  base::ExitStatus Run(const cli::Command& command,
                       const std::vector<std::string>& args) const override;
};

}  // namespace app::Command
