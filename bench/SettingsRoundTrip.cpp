// Reads a settings file and writes it back, serialised the way the program writes, to standard
// output: the benchmark's round trip. The program itself reads and writes only the files at the
// daemon's and the client's own paths.
// usage: SettingsRoundTrip FILE
#include <fstream>
#include <iterator>
#include <string>

#include "app/Utils/SettingsFile.hpp"
#include "base/Stream.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    base::WriteStderr("usage: SettingsRoundTrip FILE\n");
    return 2;
  }
  // The text is gone before the map is written, as in the program, where reading and
  // writing are two steps.
  base::Result<app::Utils::SettingsMap> map = [&] {
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return app::Utils::parseSettings(text);
  }();
  if (!map) {
    base::WriteStderr(map.error().message + "\n");
    return 1;
  }
  base::WriteStdout(app::Utils::serialiseSettings(map.value()));
  return 0;
}
