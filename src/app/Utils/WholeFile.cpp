/*
 * Reads until the system reports the end instead of asking for the size first, so files that state
 * no size, as under /proc, come out whole too.
 */
#include "app/Utils/WholeFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/Utils/FileDescriptor.hpp"
#include "base/SystemError.hpp"

namespace app::Utils {

base::Result<std::string> ReadWholeFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return base::PathError("open", path, errno);
  }
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t length = ::read(file.get(), buffer, sizeof buffer);
    if (length < 0) {
      // Interrupted by a signal before any byte arrived: nothing is lost by reading again.
      if (errno == EINTR) continue;
      // A directory opens fine and fails here, with "is a directory".
      return base::PathError("read", path, errno);
    }
    if (length == 0) return content;
    content.append(buffer, static_cast<std::size_t>(length));
  }
}

}  // namespace app::Utils
