#pragma once

// An advisory lock (flock) on a directory, taken by every run of this program from the read of
// a file in it to that file's replacement, so that two runs changing the same file take turns
// instead of undoing each other's change.
//
// The lock is the directory itself, opened again through the descriptor a HeldPath holds: no
// lock file is made for it, since in a shared directory another user could make that file
// first and then hold it or remove it under a run, and a killed run would leave it behind.
// Programs that do not take the lock are not held back by it; what they change meanwhile is
// found by comparing the file's version before it is replaced (base/SafePath.hpp). Anyone who
// can read a directory can lock it, so a lock that another user holds is not waited for.
// /proc/locks names the process that took a lock, not whoever holds it now: the taker may have
// left it to a child and ended, and its id may since belong to a process of root's. So a holder
// is taken for root's or the program's user's only when that very process is seen through its
// /proc directory to have the directory open with this lock on it; any holder not seen so is
// not waited for, and the comparison of versions guards the file. Nor is a lock that is busy
// while /proc/locks shows no holder of it at all: the kernel leaves out a lock whose taker is
// outside the reader's PID namespace (a system container, systemd-nspawn, Docker in Docker),
// or has ended there and left the lock to a child; such a holder cannot be told apart either.

#include <sys/types.h>

#include <functional>
#include <string>

#include "base/FileDescriptor.hpp"

namespace base {

// The process a run waits for: its id (in the run's PID namespace) and its command name, as
// the kernel keeps it (up to 15 bytes, set by the process itself). Id 0 and no name when
// /proc/locks cannot be read and nobody can be named.
struct LockHolder {
  pid_t pid = 0;
  std::string command;
};

class DirectoryLock {
 public:
  DirectoryLock() = default;

  // Waits until the directory is free and locks it; whileWaiting, if given, is called once when
  // the wait begins, with the holder waited for, so that the run can say why it stands still
  // and what to end. A directory that cannot be opened for reading, a file system without such
  // locks, a lock held by a process that cannot be confirmed to hold it and to belong to root
  // or the program's user, or a busy lock with no holder to be seen gives no lock: the
  // comparison of versions still guards the file then.
  static DirectoryLock Take(int directory,
                            const std::function<void(const LockHolder&)>& whileWaiting = nullptr);

  bool held() const { return fd_.valid(); }
  // Whether the lock is on the same directory as the descriptor names.
  bool isOn(int directory) const;
  void release() { fd_.reset(); }

 private:
  FileDescriptor fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace base
