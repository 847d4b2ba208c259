#include "base/Stream.hpp"

#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void WriteStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void WriteStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

}  // namespace base
