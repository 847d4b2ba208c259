/*
 * Builds a new root command from constant texts on each call; the caller owns it and adds the
 * sub-commands.
 */
#include "cmd/RootCommand.hpp"

#include <string_view>

#include "base/Stream.hpp"
#include "cli/HelpPage.hpp"

namespace cmd {
namespace {

constexpr std::string_view kUse = "zorvo-helper";
constexpr std::string_view kShort = "这是Quelm镜像的助手工具";
constexpr std::string_view kLong =
    "这个工具能帮您快速完成 检查配置、配置账号、配置镜像等操作\n"
    "【检查配置】./zorvo-helper check\n"
    "【配置账号】./zorvo-helper config:account\n"
    "【配置镜像】./zorvo-helper config:mirror";

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() {
  return std::make_unique<cli::Command>(
      std::string(kUse), std::string(kShort), std::string(kLong),
      [](const cli::Command& root, const std::vector<std::string>&) {
        // Uses the command passed in at run time, so the page is made after the caller has added
        // children.
        base::WriteStdout(cli::HelpPage(root));
      });
}

}  // namespace cmd
