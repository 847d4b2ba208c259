// The reader of the Docker daemon's command line as the process list shows it: whatever a
// process called dockerd was started with, taking it apart never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Expect.hpp"
#include "app/Command/Mirror/DaemonConfigPath.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view commandLine(reinterpret_cast<const char*>(data), size);
  app::Command::Mirror::OptionMap options = app::Command::Mirror::parseCommand(commandLine);
  for (const auto& [key, value] : options) {
    // Every key and value is cut out of one token, so none holds a line feed.
    EXPECT(key.find('\n') == std::string_view::npos);
    EXPECT(value.find('\n') == std::string_view::npos);
  }
  return 0;
}
