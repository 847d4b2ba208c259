/*
 * Declares the command that runs ConfigMirror and ConfigAccount under one name, handing both the
 * same arguments.
 */
#pragma once

#include <string>
#include <vector>

#include "app/Interfaces/Command.hpp"

namespace app::Command {

class Config final : public Interfaces::Command {
 public:
  std::string GetLong() const override {
    return "将帮您首先配置Quelm镜像的仓库以及配置Quelm镜像的账号和密码，方便您使用";
  }
  std::string GetShort() const override { return "配置Quelm镜像、以及认证的快捷方式"; }
  std::string GetUse() const override { return "config"; }
  // When both steps fail, the status returned is the mirror step's.
  base::ExitStatus Run(const cli::Command& command,
                       const std::vector<std::string>& args) const override;
};

}  // namespace app::Command
