#pragma once

#include <string>
#include <vector>

#include "app/Interfaces/Command.hpp"

namespace app::Command {

namespace Mirror {
struct SynologyReport;
}

class RemoveMirror final : public Interfaces::Command {
 public:
  struct Linux;                             // mirror removal on a Linux host
  using Synology = Mirror::SynologyReport;  // the report on a Synology system

  std::string GetLong() const override { return "将Quelm镜像配置移除"; }
  std::string GetShort() const override { return "移除Quelm镜像配置"; }
  std::string GetUse() const override { return "remove:mirror"; }
  // On a Synology system the report, otherwise the removal; asked anew on every run.
  base::ExitStatus Run(const cli::Command& command,
                       const std::vector<std::string>& args) const override;
};

}  // namespace app::Command
