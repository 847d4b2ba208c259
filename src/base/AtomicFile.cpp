#include "base/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "base/Backup.hpp"
#include "base/ExtendedAttributes.hpp"
#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "base/RemovedOnSignal.hpp"
#include "base/SystemError.hpp"

namespace base {
namespace {

constexpr std::size_t kMaxBaseNameInTemporaryName = 200;
constexpr int kNameAttempts = 100;

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string randomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Only uniqueness matters here, and O_EXCL guards it.
    static unsigned counter = 0;
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(::getpid() + ++counter);
    }
  }
  std::string suffix;
  for (unsigned char byte : bytes) {
    suffix += kLetters[byte % (sizeof kLetters - 1)];
  }
  return suffix;
}

// "." NAME ".tmp", the name cut to keep the whole within the 255 bytes of an entry.
std::string temporaryPrefix(const std::string& name) {
  std::string prefix(1, '.');
  prefix.append(name, 0, kMaxBaseNameInTemporaryName);
  prefix.append(".tmp");
  return prefix;
}

// Links a file made with O_TMPFILE into the directory. Linking the descriptor itself needs a
// capability root has; everyone else links it through /proc.
int linkUnnamed(int fd, int directory, const std::string& name) {
  if (::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno != ENOENT && errno != EPERM) {
    return errno;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

// The new content's file until it takes the file's name: unnamed where the file system allows
// it, otherwise under a temporary name beside the file, which a signal removes as well.
class NewFile {
 public:
  explicit NewFile(const HeldPath& held)
      : directory_(held.directory.get()), prefix_(temporaryPrefix(held.name)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { removeTemporaryName(); }

  int create() {
    file_.reset(::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (file_.valid()) {
      unnamed_ = true;
      return 0;
    }
    // EISDIR and EINVAL: a kernel or a file system without unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return errno;
    }
    return nameTemporarily([&](const std::string& name) {
      file_.reset(::openat(directory_, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      return file_.valid() ? 0 : errno;
    });
  }

  int fd() const { return file_.get(); }

  // Gives up the file: the temporary name, if any, goes at once.
  void discard() {
    removeTemporaryName();
    file_.reset();
  }

  // Gives the file the name. A new file is linked in straight under it; an old one is renamed
  // over, from a temporary name.
  int putInPlace(const std::string& name, bool replacing) {
    if (unnamed_ && !replacing) {
      return linkUnnamed(file_.get(), directory_, name);
    }
    if (unnamed_) {
      int error = nameTemporarily([&](const std::string& temporary) {
        return linkUnnamed(file_.get(), directory_, temporary);
      });
      if (error != 0) {
        return error;
      }
    }
    // Close reports what a network file system could not write back.
    if (file_.close() != 0) {
      return errno;
    }
    if (::renameat(directory_, temporaryName_.c_str(), directory_, name.c_str()) != 0) {
      return errno;
    }
    guard_.disarm();
    temporaryName_.clear();
    return 0;
  }

 private:
  // Makes an entry under a fresh name ("." NAME ".tmp" and six letters); make gives EEXIST
  // when the name is taken. The entry is armed for removal before any signal can intervene.
  int nameTemporarily(const std::function<int(const std::string&)>& make) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::string candidate = prefix_ + randomSuffix();
      SignalsHeldBack heldBack;
      int error = make(candidate);
      if (error == EEXIST) {
        continue;
      }
      if (error != 0) {
        return error;
      }
      temporaryName_ = std::move(candidate);
      guard_.arm(directory_, temporaryName_);
      return 0;
    }
    return EEXIST;
  }

  void removeTemporaryName() {
    if (temporaryName_.empty()) {
      return;
    }
    SignalsHeldBack heldBack;
    ::unlinkat(directory_, temporaryName_.c_str(), 0);
    guard_.disarm();
    temporaryName_.clear();
  }

  int directory_;
  std::string prefix_;
  FileDescriptor file_;
  bool unnamed_ = false;
  std::string temporaryName_;
  RemovedOnSignal guard_;
};

// A mount point cannot be renamed over (EBUSY). Its old content is copied beside it first, then
// it is overwritten where it is, cut to the new length and flushed: overwriting before cutting
// needs no new space for a text no longer than the old one.
Result<Replacement> rewriteInPlace(const HeldPath& held, const OpenedFile& old,
                                   std::string_view content, const std::string& path,
                                   const std::optional<std::string>& keptCopy) {
  Result<std::optional<std::string>> backup =
      keptCopy ? Result<std::optional<std::string>>(keptCopy) : BackupHeldFile(held);
  if (!backup) {
    return Error::Wrap("rename " + path + ": " + ErrnoText(EBUSY) +
                           ", and no copy could be kept to rewrite it in place: ",
                       backup.error());
  }
  const std::string kept = backup.value().value_or("");
  auto failed = [&](const char* op, int error) {
    return Error{PathError(op, path, error).message + " (the old content is kept in " + kept + ")"};
  };
  FileDescriptor file(::openat(held.directory.get(), held.name.c_str(),
                               O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    return failed("open", errno);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return failed("stat", errno);
  }
  if (!S_ISREG(status.st_mode) || status.st_dev != old.status.st_dev ||
      status.st_ino != old.status.st_ino) {
    return NotRegularFile(path);
  }
  if (int error = WriteAll(file.get(), content); error != 0) {
    return failed("write", error);
  }
  if (::ftruncate(file.get(), static_cast<off_t>(content.size())) != 0) {
    return failed("truncate", errno);
  }
  if (::fsync(file.get()) != 0) {
    return failed("sync", errno);
  }
  return Replacement{kept};
}

}  // namespace

Result<Replacement> ReplaceHeldFile(const HeldPath& held, std::string_view content,
                                    mode_t newFileMode,
                                    const std::optional<std::string>& keptCopy) {
  const std::string path = held.path();
  if (held.name.empty()) {
    return PathError("open", path, ENOENT);
  }
  if (held.unreachable != 0) {
    return PathError("open", path, held.unreachable);
  }
  if (!held.missing.empty()) {
    return PathError("open", path, ENOENT);
  }
  const int directory = held.directory.get();

  struct stat found {};
  if (::fstatat(directory, held.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(found.st_mode)) {
    return PathError("open", path, EISDIR);
  }
  // A device, a pipe or a socket would be replaced by a plain file; it is left be.
  Result<std::optional<OpenedFile>> opened = OpenHeldFile(held);
  if (!opened) {
    return opened.error();
  }
  const std::optional<OpenedFile>& old = opened.value();

  NewFile file(held);
  if (int error = file.create(); error != 0) {
    return PathError("open", path, error);
  }
  if (int error = WriteAll(file.fd(), content); error != 0) {
    return PathError("write", path, error);
  }
  if (old) {
    // Owner first: changing it may clear the set-user-ID and set-group-ID bits. The access
    // control list comes with the attributes, after the mode it refines.
    struct stat made {};
    if (::fstat(file.fd(), &made) != 0) {
      return PathError("stat", path, errno);
    }
    if ((made.st_uid != old->status.st_uid || made.st_gid != old->status.st_gid) &&
        ::fchown(file.fd(), old->status.st_uid, old->status.st_gid) != 0) {
      return PathError("chown", path, errno);
    }
    if (::fchmod(file.fd(), old->status.st_mode & 07777) != 0) {
      return PathError("chmod", path, errno);
    }
    if (Status copied = CopyExtendedAttributes(old->fd.get(), file.fd(), path); !copied) {
      return copied.error();
    }
  } else if (::fchmod(file.fd(), newFileMode & ~currentUmask() & 07777) != 0) {
    // The file was made 0600; a new file gets the mode an ordinary creation would give.
    return PathError("chmod", path, errno);
  }
  if (::fsync(file.fd()) != 0) {
    return PathError("sync", path, errno);
  }

  Replacement replacement;
  if (int error = file.putInPlace(held.name, old.has_value()); error != 0) {
    if (error != EBUSY || !old) {
      return PathError("rename", path, error);
    }
    file.discard();
    Result<Replacement> inPlace = rewriteInPlace(held, *old, content, path, keptCopy);
    if (!inPlace) {
      return inPlace.error();
    }
    replacement = std::move(inPlace).value();
  }

  // Make the new name durable. The content is in place whatever this reports, so a failure
  // here changes nothing for the caller.
  FileDescriptor parent(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.valid()) {
    ::fsync(parent.get());
  }
  return replacement;
}

}  // namespace base
