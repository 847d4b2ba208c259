#include "base/DirectoryLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace base {

DirectoryLock DirectoryLock::Take(int directory) {
  DirectoryLock lock;
  FileDescriptor fd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    return lock;
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return lock;
    }
  }
  lock.fd_ = std::move(fd);
  lock.device_ = status.st_dev;
  lock.inode_ = status.st_ino;
  return lock;
}

bool DirectoryLock::isOn(int directory) const {
  struct stat status {};
  return held() && ::fstat(directory, &status) == 0 && status.st_dev == device_ &&
         status.st_ino == inode_;
}

}  // namespace base
