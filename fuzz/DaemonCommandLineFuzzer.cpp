// The reading of the Docker daemon's command line from the process list: whatever
// `ps aux | grep dockerd` prints, choosing the daemon's configuration file never crashes, and
// the choice agrees with its parts: the first trusted daemon line's command, the option map of
// that command, the daemon's working directory for a relative path, and the other lines
// reported in order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "app/Command/Mirror/DaemonConfigPath.hpp"

namespace mirror = app::Command::Mirror;

namespace {

// A made-up host: ids ending in an even digit are daemons of trusted users, whose own arguments
// name no file (ids ending in 0 or 8), /own.json (2), or rel.json (4 and 6); their working
// directory is "/cwd/" and the id, except for ids ending in 4, whose directory cannot be read.
// A daemon whose id ends in 8 is a rootless one of the program's own user.
std::optional<mirror::DaemonProcess> madeUpDaemon(std::string_view pid) {
  if (pid.empty() || pid.back() < '0' || pid.back() > '9' || (pid.back() - '0') % 2 != 0) {
    return std::nullopt;
  }
  mirror::DaemonProcess daemon;
  switch (pid.back()) {
    case '2':
      daemon.commandLine = "dockerd --config-file=/own.json";
      break;
    case '4':
    case '6':
      daemon.commandLine = "dockerd --config-file rel.json";
      break;
    default:
      daemon.commandLine = "/usr/bin/dockerd";
      break;
  }
  if (pid.back() != '4') daemon.workingDirectory = "/cwd/" + std::string(pid);
  if (pid.back() == '8') daemon.rootlessDefaultPath = "/home/u/.config/docker/daemon.json";
  return daemon;
}
const mirror::ProcessFacts kFacts{madeUpDaemon};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view psOutput(reinterpret_cast<const char*>(data), size);

  mirror::DaemonConfigChoice choice = mirror::chooseConfigFilePath(psOutput, kFacts);
  mirror::DaemonProcessScan scan = mirror::scanDaemonProcesses(psOutput, kFacts);
  EXPECT(choice.unexpectedLines == scan.unexpectedLines);
  const bool rootless = scan.daemon && scan.daemon->rootlessDefaultPath;
  EXPECT(choice.service ==
         (rootless ? mirror::DockerService::User : mirror::DockerService::System));
  const std::string named = mirror::configFilePathOf(
      scan.commandLine,
      rootless ? *scan.daemon->rootlessDefaultPath : std::string(mirror::kDefaultDaemonConfigPath));
  if (named.empty() || named.front() == '/') {
    EXPECT(choice.path == named);
  } else if (scan.pid.back() == '4') {
    EXPECT(choice.path == mirror::kDefaultDaemonConfigPath);
  } else {
    EXPECT(choice.path == "/cwd/" + scan.pid + "/" + named);
  }
  if (scan.commandLine.empty()) {
    EXPECT(scan.pid.empty());
    EXPECT(!scan.daemon);
    EXPECT(choice.path == mirror::kDefaultDaemonConfigPath);
  } else {
    EXPECT(mirror::isDaemonProgram(scan.commandLine));
    EXPECT(scan.daemon.has_value());
    // The line names the file the daemon's own arguments name.
    EXPECT(mirror::namedConfigFile(scan.commandLine) ==
           mirror::namedConfigFile(scan.daemon->commandLine));
  }
  EXPECT(scan.commandLine.find('\n') == std::string::npos);
  for (const std::string& line : scan.unexpectedLines) {
    EXPECT(line.find('\n') == std::string::npos);
    EXPECT(psOutput.find(line) != std::string_view::npos);
  }

  // The option map of the command, and of the whole text taken as one command line.
  for (std::string_view commandLine : {std::string_view(scan.commandLine), psOutput}) {
    for (const auto& [key, value] : mirror::parseCommand(commandLine)) {
      EXPECT(key.find('\n') == std::string::npos);
      EXPECT(value.find('\n') == std::string::npos);
    }
  }
  return 0;
}
