/*
 * Declares the check command: the getters supply its name and help texts, the long one empty, and
 * Run does the work without looking at its arguments.
 */
#pragma once

#include <string>
#include <vector>

#include "app/Interfaces/Command.hpp"

namespace app::Command {

class Check final : public Interfaces::Command {
 public:
  std::string GetLong() const override { return ""; }
  std::string GetShort() const override { return "检查和Quelm镜像的连接，以及其他问题"; }
  std::string GetUse() const override { return "check"; }
  base::ExitStatus Run(const cli::Command& command,
                       const std::vector<std::string>& args) const override;
};

}  // namespace app::Command
