/*
 * Turns partial and interrupted system calls into whole transfers and reports most failures as an
 * errno value, with 0 for success. Reading is layered: ReadToEnd appends through a callback given
 * to ReadEach, which fills one stack buffer through ReadSome, where EINTR is absorbed.
 * LinkUnnamedFile and SyncDirectory concern names instead: one gives a file its name, the other
 * flushes a directory's names to disk. Descriptors passed in stay open and remain the caller's.
 */
#include "base/FileIo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/FileDescriptor.hpp"

namespace base {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    // The offset moves with the view: with 4 of 10 bytes written at 100, the next call writes 6 at
    // 104.
    offset += written;
  }
  return 0;
}

// Linking the descriptor itself needs a capability root has; everyone else links it through
// /proc.
int LinkUnnamedFile(int fd, int directory, const std::string& name) {
  if (::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  // Linux answers ENOENT when the capability is lacking; any other error, such as EEXIST, is
  // final.
  if (errno != ENOENT && errno != EPERM) {
    return errno;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is itself a symbolic link, so it must be followed to reach the file.
  if (::linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

int SyncDirectory(int directory) {
  // fsync refuses a path-only descriptor, so the directory is opened again for reading.
  FileDescriptor readable(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) {
    return errno == EACCES ? 0 : errno;
  }
  if (::fsync(readable.get()) != 0 && errno != EINVAL && errno != EROFS) {
    return errno;
  }
  return 0;
}

ssize_t ReadSome(int fd, char* buffer, std::size_t capacity) {
  ssize_t length;
  do {
    length = ::read(fd, buffer, capacity);
  } while (length < 0 && errno == EINTR);
  return length;
}

int ReadEach(int fd, const std::function<bool(std::string_view piece)>& take) {
  char buffer[65536];
  int error = 0;
  while (true) {
    ssize_t length = ReadSome(fd, buffer, sizeof buffer);
    if (length < 0) {
      error = errno;
      break;
    }
    if (length == 0 || !take(std::string_view(buffer, static_cast<std::size_t>(length)))) {
      break;
    }
  }
  ::explicit_bzero(buffer, sizeof buffer);  // what it read may be a client file's credentials
  return error;
}

int ReadToEnd(int fd, std::string& content) {
  // A file's whole length at once, so that the text is not copied as it grows, which would
  // leave copies behind in freed memory.
  struct stat status {};
  // The size is only a hint: reading still goes on to the end, even if the file grows.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    content.reserve(content.size() + static_cast<std::size_t>(status.st_size));
  }
  return ReadEach(fd, [&](std::string_view piece) {
    content += piece;
    return true;
  });
}

}  // namespace base
