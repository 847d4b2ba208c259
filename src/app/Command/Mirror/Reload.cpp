#include "app/Command/Mirror/Reload.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/Command/Mirror/PrintingRunner.hpp"
#include "app/Lib/Ask.hpp"
#include "app/Lib/Output.hpp"
#include "app/Utils/HostChecks.hpp"
#include "base/ControlCharacters.hpp"
#include "base/Stream.hpp"

namespace app::Command::Mirror {
namespace {

// Announces the step, runs it, and shows its output plainly with one line end after it,
// whatever it holds: a silent program leaves an empty line. False when the program failed.
// The output is shown, never obeyed: `docker info` repeats what the daemon says, and in a swarm
// what other machines said to it, so a control character in it comes out as a visible escape.
bool runShown(std::string_view announcement, std::string_view program,
              const std::vector<std::string>& args, std::string* output = nullptr) {
  Lib::printLine(Lib::styles::notice, announcement);
  Utils::RunResult result = Command(program, args);
  base::WriteStdout(base::EscapeControlCharacters(result.output) + "\n");
  if (output != nullptr) {
    *output = std::move(result.output);
  }
  return result.ok();
}

}  // namespace

bool isSnap() {
  return Utils::SnapListShowsDocker(
      [](std::string_view name, const std::vector<std::string>& args) {
        return Command(name, args).output;
      });
}

Reloaded reloadDocker(DockerService service) {
  const bool user = service == DockerService::User;
  if (!Lib::Ask::ConfirmationQuestion(
          "是否重新加载Docker配置文件（重启Docker）已便生效配置？，默认:n [y/n] ", false)) {
    Lib::printLine(Lib::styles::warning, "未重新加载启动Docker，请手动执行以下命令以便生效！！！");
    Lib::printLine(Lib::styles::warning,
                   user ? "systemctl --user daemon-reload && systemctl --user restart docker"
                        : "systemctl daemon-reload && systemctl restart docker");
    return {true, std::nullopt};
  }
  Lib::printLine(Lib::styles::notice, "即将重新加载Docker配置，并且重启Docker");
  // Every step runs whatever the one before did.
  if (user) {
    bool ok = runShown("执行：systemctl --user daemon-reload ...", "systemctl",
                       {"--user", "daemon-reload"});
    ok &= runShown("执行：systemctl --user restart docker ...", "systemctl",
                   {"--user", "restart", "docker"});
    std::string info;
    ok &= runShown("执行：docker info ...", "docker", {"info"}, &info);
    return {ok, std::move(info)};
  }
  bool ok = runShown("执行：systemctl daemon-reload ...", "systemctl", {"daemon-reload"});
  if (isSnap()) {
    ok &= runShown("执行：systemctl restart snap.docker.dockerd ...", "systemctl",
                   {"restart", "snap.docker.dockerd"});
    // The snap's service comes back a little after systemctl returns; give it a moment
    // before asking it for its state.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  } else {
    ok &= runShown("执行：systemctl restart docker ...", "systemctl", {"restart", "docker"});
  }
  std::string info;
  ok &= runShown("执行：docker info ...", "docker", {"info"}, &info);
  return {ok, std::move(info)};
}

}  // namespace app::Command::Mirror
