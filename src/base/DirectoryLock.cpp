#include "base/DirectoryLock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "base/FileIo.hpp"
#include "base/SafePath.hpp"
#include "base/Strings.hpp"

namespace base {
namespace {

// How long a run waits between two looks at a lock another run of root's holds.
constexpr long kRetryNanoseconds = 20'000'000;
// How many looks in a row, one pause apart, must find the lock busy and no holder to wait for
// before the run stops trying: a holder of root's that lets go between the try and the look
// (a process that ends has closed its descriptors a moment before the kernel drops its lock)
// is seen so once at most.
constexpr int kRefusingLooks = 2;

bool isNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == text.npos;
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

// Whether a line of /proc/locks, or of a descriptor's fdinfo without its "lock:" in front,
// names a held FLOCK on the file ("1: FLOCK ADVISORY WRITE 1234 fd:00:5678 0 EOF"; a waiter's
// line carries "->"), and if so which process it names: the one that took the lock.
bool namesFlockOn(const std::string& line, dev_t device, ino_t inode, std::string& pid) {
  std::istringstream fields(line);
  std::string id, kind, advice, mode, where;
  fields >> id >> kind >> advice >> mode >> pid >> where;
  return kind == "FLOCK" && namesFile(where, device, inode);
}

// The whole of a file in a process's /proc directory, or nothing if it cannot be read.
std::string readIn(int process, const std::string& name) {
  std::string content;
  FileDescriptor fd(::openat(process, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ReadToEnd(fd.get(), content) != 0) {
    content.clear();
  }
  return content;
}

// Whether the process's real and effective uid are both root's or the program's user's. The
// owner of its /proc directory is only the effective uid: a user who takes a lock and then
// starts a set-user-ID program of root's (su at its password prompt) keeps the lock in a
// process that looks root's. Its status file names the real uid too ("Uid: 1000 0 0 0").
bool runsForTrustedUser(int process) {
  const std::string status = readIn(process, "status");
  for (std::string_view line : SplitAt(status, '\n')) {
    if (!line.starts_with("Uid:")) {
      continue;
    }
    std::istringstream fields{std::string(line.substr(4))};
    uid_t real = 0;
    uid_t effective = 0;
    return static_cast<bool>(fields >> real >> effective) && TrustedOwner(real) &&
           TrustedOwner(effective);
  }
  return false;
}

// Whether the process holds the FLOCK on the file itself: one of its descriptors is open on
// the file, and that descriptor's fdinfo lists the lock, as the kernel does for each
// descriptor of the open file that holds it. Another user's descriptors can be seen by root
// only; a kernel that lists no locks in fdinfo confirms no holder.
bool holdsFlockOn(int process, dev_t device, ino_t inode) {
  const int descriptors = ::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptors < 0) {
    return false;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(descriptors), ::closedir);
  if (!entries) {
    ::close(descriptors);
    return false;
  }
  while (const struct dirent* entry = ::readdir(entries.get())) {
    const std::string name = entry->d_name;
    struct stat status {};
    if (!isNumber(name) || ::fstatat(descriptors, name.c_str(), &status, 0) != 0 ||
        status.st_dev != device || status.st_ino != inode) {
      continue;
    }
    const std::string info = readIn(process, "fdinfo/" + name);
    for (std::string_view line : SplitAt(info, '\n')) {
      std::string pid;
      if (line.starts_with("lock:") &&
          namesFlockOn(std::string(line.substr(5)), device, inode, pid)) {
        return true;
      }
    }
  }
  return false;
}

// The process /proc/locks names as a holder, if it still holds the lock and runs for root or
// the program's user. The id names the process that took the lock, which may have left it to
// a child and ended, and a process of root's may have the id now: only a process that is seen
// to hold the lock itself counts. /proc/PID is opened once and read through that descriptor,
// so that the looks at the descriptors, the uids and the command name are of one process even
// if the id is handed on meanwhile (the descriptor then reads as no process at all).
std::optional<LockHolder> trustedHolder(const std::string& pid, dev_t device, ino_t inode) {
  // A holder in another process namespace shows as no process of this one.
  pid_t id = 0;
  if (!isNumber(pid) || pid.size() > 9 ||
      std::from_chars(pid.data(), pid.data() + pid.size(), id).ec != std::errc() || id == 0) {
    return std::nullopt;
  }
  FileDescriptor process(
      ::open(("/proc/" + pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!process.valid() || !holdsFlockOn(process.get(), device, inode) ||
      !runsForTrustedUser(process.get())) {
    return std::nullopt;
  }
  std::string command = readIn(process.get(), "comm");
  if (command.ends_with('\n')) {
    command.pop_back();
  }
  return LockHolder{id, std::move(command)};
}

// What /proc/locks shows of a busy lock on the directory.
struct Look {
  enum Kind {
    Trusted,  // every holder shown is a process of root's or the program's user's, seen to hold it
    Another,  // a holder that cannot be confirmed as such
    Unseen,   // no holder shown
    Unknown,  // no /proc/locks: nobody can be told apart, and the lock is waited for as any is
  } kind;
  LockHolder holder;  // the first trusted holder
};

Look lookAtHolders(dev_t device, ino_t inode) {
  std::ifstream locks("/proc/locks");
  if (!locks) {
    return {Look::Unknown, {}};
  }
  std::optional<LockHolder> first;
  std::string line;
  while (std::getline(locks, line)) {
    std::string pid;
    if (!namesFlockOn(line, device, inode, pid)) {
      continue;
    }
    std::optional<LockHolder> holder = trustedHolder(pid, device, inode);
    if (!holder) {
      return {Look::Another, {}};
    }
    if (!first) {
      first = std::move(holder);
    }
  }
  return first ? Look{Look::Trusted, std::move(*first)} : Look{Look::Unseen, {}};
}

}  // namespace

DirectoryLock DirectoryLock::Take(int directory,
                                  const std::function<void(const LockHolder&)>& whileWaiting) {
  DirectoryLock lock;
  FileDescriptor fd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    return lock;
  }
  // Any user who can read the directory can lock it. A lock that a process of root's or of the
  // program's user is seen to hold is waited for; any other is not, or another user could hold
  // every run up for good; so could one whose hold the kernel does not show.
  bool waited = false;
  int refused = 0;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return lock;
    }
    const struct timespec pause { 0, kRetryNanoseconds };
    const Look look = lookAtHolders(status.st_dev, status.st_ino);
    if (look.kind == Look::Another || look.kind == Look::Unseen) {
      if (++refused == kRefusingLooks) {
        return lock;
      }
      ::nanosleep(&pause, nullptr);
      continue;
    }
    refused = 0;
    if (whileWaiting && !waited) {
      whileWaiting(look.holder);
    }
    waited = true;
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
