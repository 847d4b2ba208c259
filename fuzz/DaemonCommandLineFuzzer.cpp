// The reading of the Docker daemon's command line from the process list: whatever
// `ps aux | grep dockerd` prints, choosing the daemon's configuration file never crashes, and
// the choice agrees with its parts: the first process line's command, the option map of that
// command, and the other lines reported in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "app/Command/Mirror/DaemonConfigPath.hpp"

namespace mirror = app::Command::Mirror;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view psOutput(reinterpret_cast<const char*>(data), size);

  mirror::DaemonConfigChoice choice = mirror::chooseConfigFilePath(psOutput);
  mirror::DaemonProcessScan scan = mirror::scanDaemonProcesses(psOutput);
  EXPECT(choice.unexpectedLines == scan.unexpectedLines);
  EXPECT(choice.path == mirror::configFilePathOf(scan.commandLine));
  if (scan.commandLine.empty()) {
    EXPECT(choice.path == mirror::kDefaultDaemonConfigPath);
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
