// Reads a settings file as the program reads daemon.json and config.json, and writes the map
// back as the program writes, in pieces, to standard output: the benchmark's round trip. The
// program itself reads and writes only the files at the daemon's and the client's own paths.
// usage: SettingsRoundTrip FILE
#include <unistd.h>

#include <string>
#include <string_view>

#include "app/Utils/SettingsFile.hpp"
#include "base/FileIo.hpp"
#include "base/Stream.hpp"
#include "base/SystemError.hpp"
#include "json/Writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    base::WriteStderr("usage: SettingsRoundTrip FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  app::Utils::SettingsFile file(
      app::Utils::SettingsFileVariant{[&] { return base::Result<std::string>(path); }});
  base::Result<app::Utils::SettingsMap> map = file.readConfig();
  file.release();
  if (!map) {
    base::WriteStderr(map.error().message + "\n");
    return 1;
  }
  if (int error = json::WriteTo(
          map.value(), [](std::string_view piece) { return base::WriteAll(STDOUT_FILENO, piece); });
      error != 0) {
    base::WriteStderr("write: " + base::ErrnoText(error) + "\n");
    return 1;
  }
  return 0;
}
