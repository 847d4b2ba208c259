#include "base/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "base/FilePath.hpp"
#include "base/SystemError.hpp"

namespace base {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;
// Keeps the temporary name within the 255 bytes a directory entry may have.
constexpr std::size_t kMaxBaseNameInTemporaryName = 200;

struct Target {
  std::string path;                // the file that is really replaced
  std::optional<struct stat> old;  // its status, when it exists
};

// The directory part of a path as written, slash included; nothing is cleaned, because ".."
// after a symbolic link is not the lexical parent.
std::string_view directoryPrefix(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

Result<std::string> readLink(const std::string& link) {
  std::vector<char> buffer(256);
  while (true) {
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      return PathError("readlink", link, errno);
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Follows symbolic links at the path to the file they end at.
Result<Target> resolveTarget(std::string_view path) {
  if (path.empty()) {
    return PathError("open", path, ENOENT);
  }
  std::string current(path);
  for (int hops = 0;; ++hops) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) {
        return Target{current, std::nullopt};
      }
      return PathError("open", current, errno);
    }
    if (!S_ISLNK(status.st_mode)) {
      return Target{current, status};
    }
    if (hops == kMaxLinkHops) {
      return PathError("open", path, ELOOP);
    }
    Result<std::string> link = readLink(current);
    if (!link) {
      return link.error();
    }
    current = link.value().front() == '/' ? link.value()
                                          : std::string(directoryPrefix(current)) + link.value();
  }
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The temporary file beside the target; removed again unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    std::string name(BaseName(target).substr(0, kMaxBaseNameInTemporaryName));
    path_ = std::string(directoryPrefix(target)) + "." + name + ".tmpXXXXXX";
    int fd = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd < 0) {
      error_ = errno;
      path_.clear();
      return;
    }
    file_.reset(fd);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    file_.reset();
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }

  int error() const { return error_; }
  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }
  int close() { return file_.close(); }
  void keep() { path_.clear(); }

 private:
  std::string path_;
  FileDescriptor file_;
  int error_ = 0;
};

}  // namespace

Status WriteFileAtomically(std::string_view path, std::string_view content, mode_t newFileMode) {
  Result<Target> resolved = resolveTarget(path);
  if (!resolved) {
    return resolved.error();
  }
  const Target& target = resolved.value();
  if (target.old && S_ISDIR(target.old->st_mode)) {
    return PathError("open", target.path, EISDIR);
  }
  if (target.old && !S_ISREG(target.old->st_mode)) {
    // A device, a pipe or a socket would be replaced by a plain file; leave it be.
    return Error{"open " + target.path + ": not a regular file"};
  }

  TemporaryFile temporary(target.path);
  if (temporary.error() != 0) {
    return PathError("open", target.path, temporary.error());
  }
  if (int error = WriteAll(temporary.fd(), content); error != 0) {
    return PathError("write", target.path, error);
  }
  if (target.old) {
    // Owner first: changing it may clear the set-user-ID and set-group-ID bits.
    struct stat made {};
    if (::fstat(temporary.fd(), &made) != 0) {
      return PathError("stat", target.path, errno);
    }
    if ((made.st_uid != target.old->st_uid || made.st_gid != target.old->st_gid) &&
        ::fchown(temporary.fd(), target.old->st_uid, target.old->st_gid) != 0) {
      return PathError("chown", target.path, errno);
    }
    if (::fchmod(temporary.fd(), target.old->st_mode & 07777) != 0) {
      return PathError("chmod", target.path, errno);
    }
  } else if (::fchmod(temporary.fd(), newFileMode & ~currentUmask() & 07777) != 0) {
    // mkstemp made the file 0600; a new file gets the mode an ordinary creation would give.
    return PathError("chmod", target.path, errno);
  }
  if (::fsync(temporary.fd()) != 0) {
    return PathError("sync", target.path, errno);
  }
  if (temporary.close() != 0) {
    return PathError("close", target.path, errno);
  }
  if (::rename(temporary.path().c_str(), target.path.c_str()) != 0) {
    return PathError("rename", target.path, errno);
  }
  temporary.keep();

  // Make the rename itself durable. The new content is in place whatever this reports, so a
  // failure here changes nothing for the caller.
  std::string directory(directoryPrefix(target.path));
  FileDescriptor parent(
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.valid()) {
    ::fsync(parent.get());
  }
  return {};
}

}  // namespace base
