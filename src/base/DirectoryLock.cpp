#include "base/DirectoryLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "base/SafePath.hpp"

namespace base {
namespace {

// How long a run waits between two looks at a lock another run of root's holds.
constexpr long kRetryNanoseconds = 20'000'000;

// Whether the process's real and effective uid are both root's or the program's user's. The
// owner of its /proc directory is only the effective uid: a user who takes a lock and then
// starts a set-user-ID program of root's (su at its password prompt) keeps the lock in a
// process that looks root's. Its status file names the real uid too ("Uid: 1000 0 0 0").
bool runsForTrustedUser(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) {
      continue;
    }
    std::istringstream fields(line.substr(4));
    uid_t real = 0;
    uid_t effective = 0;
    return static_cast<bool>(fields >> real >> effective) && TrustedOwner(real) &&
           TrustedOwner(effective);
  }
  return false;
}

// Whether /proc/locks's name of a file, "MAJOR:MINOR:INODE" with the device numbers in hex,
// is the file of the device and inode given.
bool namesFile(const std::string& where, dev_t device, ino_t inode) {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long number = 0;
  char end = 0;
  return std::sscanf(where.c_str(), "%llx:%llx:%llu%c", &major, &minor, &number, &end) == 3 &&
         major == ::major(device) && minor == ::minor(device) && number == inode;
}

// Whether a process that holds a lock on the directory belongs to someone other than root and
// the program's user, or cannot be told apart: /proc/locks names each holder's process ("1:
// FLOCK ADVISORY WRITE 1234 fd:00:5678 0 EOF"), and a waiter's line carries "->". Without that
// file nobody can be told apart, and the lock is waited for as any lock is.
bool heldByAnother(dev_t device, ino_t inode) {
  std::ifstream locks("/proc/locks");
  if (!locks) {
    return false;
  }
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, advice, mode, pid, where;
    fields >> id >> kind;
    if (kind == "->") {
      continue;
    }
    fields >> advice >> mode >> pid >> where;
    if (kind != "FLOCK" || !namesFile(where, device, inode)) {
      continue;
    }
    // A holder in another process namespace shows as no process of this one.
    if (pid.empty() || pid.find_first_not_of("0123456789") != pid.npos || pid == "0" ||
        !runsForTrustedUser(pid)) {
      return true;
    }
  }
  return false;
}

}  // namespace

DirectoryLock DirectoryLock::Take(int directory, const std::function<void()>& whileWaiting) {
  DirectoryLock lock;
  FileDescriptor fd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    return lock;
  }
  // Any user who can read the directory can lock it. A lock of root's or of the program's
  // user is waited for; another user's is not, or that user could hold every run up for good.
  bool waited = false;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK || heldByAnother(status.st_dev, status.st_ino)) {
      return lock;
    }
    if (whileWaiting && !waited) {
      whileWaiting();
    }
    waited = true;
    const struct timespec pause { 0, kRetryNanoseconds };
    ::nanosleep(&pause, nullptr);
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
