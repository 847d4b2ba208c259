// The reader of Synology's key-value files (/etc.defaults/VERSION, synoinfo.conf). The input's
// first line is the key and the rest is the file; an input without a line feed is a file read
// for "majorversion". The file lives in memory and is read through its /proc/self/fd path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "app/Utils/Synology.hpp"

namespace {

// One memory file for the whole run, rewritten for each input.
int memoryFile() {
  static const int fd = memfd_create("key-value", 0);
  EXPECT(fd >= 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view key = "majorversion";
  std::string_view content = input;
  if (std::size_t end = input.find('\n'); end != std::string_view::npos) {
    key = input.substr(0, end);
    content = input.substr(end + 1);
  }

  int fd = memoryFile();
  EXPECT(ftruncate(fd, 0) == 0);
  EXPECT(pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()));
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  std::string value = app::Utils::Synology::getKeyValue(path, key);
  // The value is cut out of one line of the file, quotes and blanks trimmed from its ends.
  EXPECT(content.find(value) != std::string_view::npos);
  EXPECT(value.find('\n') == std::string::npos);
  if (!value.empty()) {
    EXPECT(value.front() != ' ' && value.back() != ' ');
  }
  return 0;
}
