#include "base/DirectoryLock.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestDirectory.hpp"

namespace base {
namespace {

using support::TestDirectory;

// Another process that locks the directory as the given user, says so, and lets it go once
// told to (or, with hold false, a moment after it said so). The lock is taken in the child, so
// this process holds no copy of it. An effective uid other than the user's is the user running
// a set-user-ID program, which keeps the descriptors (and locks) it was started with.
class OtherHolder {
 public:
  OtherHolder(const std::string& directory, uid_t user, bool hold)
      : OtherHolder(directory, user, user, hold) {}
  OtherHolder(const std::string& directory, uid_t user, uid_t effective, bool hold) {
    if (::pipe(locked_) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (user != 0 && (::setgid(user) != 0 || ::setresuid(user, effective, effective) != 0))
        ::_exit(1);
      int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(locked_[1], "l", 1) != 1) ::_exit(1);
      if (hold) {
        char byte;
        (void)!::read(release_[0], &byte, 1);
      } else {
        ::usleep(200'000);
        // Written before the lock goes, so whoever got the lock after it finds the mark.
        int mark = ::open((directory + "/released").c_str(), O_CREAT | O_WRONLY, 0644);
        ::close(mark);
      }
      ::_exit(0);
    }
    char byte = 0;
    ready_ = ::read(locked_[0], &byte, 1) == 1;
  }
  ~OtherHolder() {
    (void)!::write(release_[1], "r", 1);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    for (int fd : {locked_[0], locked_[1], release_[0], release_[1]}) ::close(fd);
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  int locked_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ready_ = false;
};

DirectoryLock lockOf(const std::string& path) {
  FileDescriptor directory(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return DirectoryLock::Take(directory.get());
}

TEST(DirectoryLockTest, AFreeDirectoryIsLockedAndSaysWhichItIs) {
  TestDirectory dir;
  DirectoryLock lock = lockOf(dir.path());
  ASSERT_TRUE(lock.held());
  FileDescriptor same(::open(dir.path().c_str(), O_PATH | O_DIRECTORY));
  FileDescriptor other(::open("/", O_PATH | O_DIRECTORY));
  EXPECT_TRUE(lock.isOn(same.get()));
  EXPECT_FALSE(lock.isOn(other.get()));
  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.isOn(same.get()));
}

TEST(DirectoryLockTest, ALockOfRootsIsWaitedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TestDirectory dir;
  OtherHolder holder(dir.path(), 0, false);
  ASSERT_TRUE(holder.ready());
  DirectoryLock lock = lockOf(dir.path());
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(dir.exists("released"));  // taken only after the other let it go
}

// The wait names the holder, so that the user knows what to end: its id and command name.
TEST(DirectoryLockTest, TheWaitNamesTheHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TestDirectory dir;
  OtherHolder holder(dir.path(), 0, false);
  ASSERT_TRUE(holder.ready());
  std::vector<LockHolder> told;
  FileDescriptor directory(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  DirectoryLock lock =
      DirectoryLock::Take(directory.get(), [&](const LockHolder& seen) { told.push_back(seen); });
  EXPECT_TRUE(lock.held());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].pid, holder.pid());
  std::ifstream comm("/proc/self/comm");
  std::string own;
  std::getline(comm, own);
  EXPECT_EQ(told[0].command, own);  // the holder is a fork of this process
}

TEST(DirectoryLockTest, AnotherUsersLockIsNotWaitedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TestDirectory dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  OtherHolder holder(dir.path(), 1000, true);
  if (!holder.ready()) GTEST_SKIP() << "uid 1000 cannot reach the test directory";
  DirectoryLock lock = lockOf(dir.path());
  EXPECT_FALSE(lock.held());
}

// Seen from a PID namespace with its own /proc (a system container), the kernel leaves a lock
// taken outside it out of /proc/locks: the lock is busy and nobody is shown to hold it. Such a
// lock is not waited for, or another user could hold root's runs up for good.
TEST(DirectoryLockTest, ABusyLockWhoseHolderCannotBeSeenIsNotWaitedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TestDirectory dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  OtherHolder holder(dir.path(), 1000, true);
  if (!holder.ready()) GTEST_SKIP() << "uid 1000 cannot reach the test directory";
  support::ChildResult result = support::RunInPrivateMounts([&] {
    if (::unshare(CLONE_NEWPID) != 0) return std::string("no PID namespace");
    const pid_t inside = ::fork();
    if (inside == 0) {
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ::_exit(2);
      struct stat directory {};
      if (::stat(dir.path().c_str(), &directory) != 0) ::_exit(2);
      std::ifstream locks("/proc/locks");
      const std::string inodeField = ':' + std::to_string(directory.st_ino) + ' ';
      for (std::string line; std::getline(locks, line);) {
        if (line.find(inodeField) != std::string::npos) ::_exit(3);  // the holder is shown
      }
      FileDescriptor opened(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      DirectoryLock lock = DirectoryLock::Take(opened.get(), [](const LockHolder&) { ::_exit(4); });
      ::_exit(lock.held() ? 5 : 0);
    }
    int status = 0;
    ::waitpid(inside, &status, 0);
    return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : std::string("killed");
  });
  if (result.skipped || result.text == "2" || result.text == "no PID namespace")
    GTEST_SKIP() << "no PID namespace with its own /proc: " << result.text;
  if (result.text == "3") GTEST_SKIP() << "this kernel shows the holder inside the namespace";
  EXPECT_EQ(result.text, "0") << "4: waited for the lock; 5: took a lock that was busy";
}

// A user who takes the lock and then starts a set-user-ID program of root's (su at its password
// prompt) would otherwise hold every run of root's up for as long as that program waits.
TEST(DirectoryLockTest, AUsersLockHeldThroughASetUserIdProgramIsNotWaitedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TestDirectory dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  OtherHolder holder(dir.path(), 1000, 0, false);
  if (!holder.ready()) GTEST_SKIP() << "uid 1000 cannot reach the test directory";
  DirectoryLock lock = lockOf(dir.path());
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(dir.exists("released"));
}

// /proc/locks names a lock's file by device and inode. The root directories of two fresh tmpfs
// mounts share an inode number: a user's lock on the one is not a reason to stop waiting for
// root's lock on the other.
TEST(DirectoryLockTest, AUsersLockOnAnotherFileSystemsInodeOfTheSameNumberIsNoReasonNotToWait) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TestDirectory dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  support::ChildResult result = support::RunInPrivateMounts([&] {
    const std::string mine = dir.path() + "/mine";
    const std::string theirs = dir.path() + "/theirs";
    for (const std::string& place : {mine, theirs}) {
      if (::mkdir(place.c_str(), 0755) != 0 ||
          ::mount("tmpfs", place.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return std::string("cannot mount a tmpfs");
      }
    }
    struct stat a {
    }, b{};
    if (::stat(mine.c_str(), &a) != 0 || ::stat(theirs.c_str(), &b) != 0 || a.st_ino != b.st_ino) {
      return std::string("inode numbers differ");
    }
    OtherHolder user(theirs, 1000, true);
    if (!user.ready()) return std::string("uid 1000 cannot reach the test directory");
    OtherHolder root(mine, 0, false);
    if (!root.ready()) return std::string("root's holder failed");
    DirectoryLock lock = lockOf(mine);
    const bool afterRoot = ::access((mine + "/released").c_str(), F_OK) == 0;
    return std::string(lock.held() ? "held" : "not held") + (afterRoot ? ", after root's" : "");
  });
  if (result.skipped || result.text == "inode numbers differ" ||
      result.text == "uid 1000 cannot reach the test directory") {
    GTEST_SKIP() << (result.skipped ? "no mount namespace" : result.text);
  }
  EXPECT_EQ(result.text, "held, after root's");
}

// /proc/locks names the process that took a lock, not those that hold it now. A user's process
// takes the lock, leaves it to a child and exits; once a process of root's gets the freed id
// (a user can cycle ids, and start root's processes such as a login's), the user's lock reads
// as root's and every run of root's waits for as long as the user likes. That process of root's
// may have the directory open too, without the lock.
struct TakenIdCase {
  const char* name;
  bool opensDirectory;
};

void PrintTo(const TakenIdCase& c, std::ostream* out) { *out << c.name; }

class DirectoryLockTakenIdTest : public ::testing::TestWithParam<TakenIdCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryLockTakenIdTest,
                         ::testing::Values(TakenIdCase{"NothingOpen", false},
                                           TakenIdCase{"TheDirectoryOpenUnlocked", true}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_P(DirectoryLockTakenIdTest,
       AUsersLockIsNotWaitedForOnceARootProcessHasTheIdOfTheProcessThatTookIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TestDirectory dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  int taken[2] = {-1, -1};
  int release[2] = {-1, -1};
  ASSERT_EQ(::pipe(taken), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t taker = ::fork();
  ASSERT_GE(taker, 0);
  if (taker == 0) {
    if (::setgid(1000) != 0 || ::setresuid(1000, 1000, 1000) != 0) ::_exit(1);
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::fork() == 0) {  // keeps the lock until told to let it go
      (void)!::write(taken[1], "l", 1);
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::_exit(0);
  }
  ::close(taken[1]);
  int status = 0;
  ::waitpid(taker, &status, 0);
  char byte = 0;
  const bool locked = ::read(taken[0], &byte, 1) == 1;
  struct Released {
    int* release;
    ~Released() { (void)!::write(release[1], "r", 1); }
  } released{release};
  if (!locked) GTEST_SKIP() << "uid 1000 cannot reach the test directory";

  // A process of root's under the taker's id.
  FileDescriptor unlocked;
  if (GetParam().opensDirectory) {
    unlocked.reset(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(unlocked.valid());
  }
  pid_t reuser = -1;
  int wake[2] = {-1, -1};
  ASSERT_EQ(::pipe(wake), 0);
  for (int attempt = 0; attempt < 50 && reuser != taker; ++attempt) {
    if (reuser > 0) {
      ::kill(reuser, SIGKILL);
      ::waitpid(reuser, nullptr, 0);
    }
    std::ofstream("/proc/sys/kernel/ns_last_pid") << taker - 1;
    reuser = ::fork();
    if (reuser == 0) {
      (void)!::read(wake[0], &byte, 1);
      ::_exit(0);
    }
  }
  unlocked.reset();  // the process under the id keeps its copy
  struct Reaped {
    pid_t pid;
    ~Reaped() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{reuser};
  if (reuser != taker) GTEST_SKIP() << "no process of root's got the freed id";
  struct stat directory {};
  ASSERT_EQ(::stat(dir.path().c_str(), &directory), 0);
  std::ifstream locks("/proc/locks");
  bool shownAsRoots = false;
  const std::string takerField = ' ' + std::to_string(taker) + ' ';
  const std::string inodeField = ':' + std::to_string(directory.st_ino) + ' ';
  for (std::string line; std::getline(locks, line);) {
    shownAsRoots |=
        line.find(takerField) != std::string::npos && line.find(inodeField) != std::string::npos;
  }
  if (!shownAsRoots) GTEST_SKIP() << "/proc/locks does not name the id (another PID namespace)";

  struct Waited {};
  bool waited = false;
  FileDescriptor opened(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  try {
    DirectoryLock lock = DirectoryLock::Take(opened.get(), [&](const LockHolder&) {
      waited = true;
      throw Waited{};  // a wait would last until the user lets go
    });
    EXPECT_FALSE(lock.held());
  } catch (const Waited&) {
  }
  EXPECT_FALSE(waited) << "a lock of uid 1000's was waited for as root's";
}

}  // namespace
}  // namespace base
