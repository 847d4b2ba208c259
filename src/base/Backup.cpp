#include "base/Backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "base/ExtendedAttributes.hpp"
#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "base/RemovedOnSignal.hpp"
#include "base/SystemError.hpp"

namespace base {
namespace {

// How many names of one second are tried before the backup gives up: far more than runs of
// the program can take in a second, so only names made on purpose ever reach it.
constexpr unsigned kMaxNumberedNames = 100000;

// Removes the half-made copy unless it was completed.
class PartialFile {
 public:
  PartialFile(int directory, std::string name) : directory_(directory), name_(std::move(name)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (!kept_) {
      ::unlinkat(directory_, name_.c_str(), 0);
    }
  }
  void keep() { kept_ = true; }

 private:
  int directory_;
  std::string name_;
  bool kept_ = false;
};

// Makes the copy's entry under the first free name of the second: make gives EEXIST when the
// name is taken. A name already there, whether an earlier backup of this second or one another
// user put in a shared directory ahead of time, is passed over for the next one.
Result<std::string> takeFreeName(const HeldPath& held, const std::string& stamped, const char* op,
                                 const std::function<int(const std::string&)>& make) {
  for (unsigned taken = 0;; ++taken) {
    std::string name = NumberedBackupName(stamped, taken);
    const int error = make(name);
    if (error == 0) {
      return name;
    }
    if (error != EEXIST || taken >= kMaxNumberedNames) {
      return PathError(op, held.pathOf(name), error);
    }
  }
}

// Where the copy cannot be made unnamed: it is made under the first free name at once, and
// that name is armed for removal on a signal in the same step, with the signals held back.
Result<std::string> openUnderFreeName(const HeldPath& held, const std::string& stamped,
                                      FileDescriptor& copy, RemovedOnSignal& removedOnSignal) {
  const int directory = held.directory.get();
  return takeFreeName(held, stamped, "open", [&](const std::string& c) {
    SignalsHeldBack heldBack;
    copy.reset(
        ::openat(directory, c.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.valid()) {
      return errno;
    }
    removedOnSignal.arm(directory, c);
    return 0;
  });
}

// Makes copy the original's twin: its bytes, then its owner, mode and extended attributes,
// all on disk before the original is replaced. path names the copy in errors.
Status fillCopy(const OpenedFile& original, int copy, const HeldPath& held,
                const std::string& path) {
  // Copied in pieces: a large file is never held whole beside the settings read from it.
  int writeError = 0;
  if (int error = ReadEach(original.fd.get(),
                           [&](std::string_view piece) {
                             writeError = WriteAll(copy, piece);
                             return writeError == 0;
                           });
      error != 0) {
    return PathError("read", held.path(), error);
  }
  if (writeError != 0) {
    return PathError("write", path, writeError);
  }
  // The copy is readable by exactly those who could read the original. Owner first: changing
  // it may clear the set-user-ID and set-group-ID bits; the mode is set after creation, so the
  // umask cannot narrow it.
  struct stat made {};
  if (::fstat(copy, &made) != 0) {
    return PathError("stat", path, errno);
  }
  if ((made.st_uid != original.status.st_uid || made.st_gid != original.status.st_gid) &&
      ::fchown(copy, original.status.st_uid, original.status.st_gid) != 0) {
    return PathError("chown", path, errno);
  }
  if (::fchmod(copy, original.status.st_mode & 07777) != 0) {
    return PathError("chmod", path, errno);
  }
  if (Status copied = CopyExtendedAttributes(original.fd.get(), copy, path); !copied) {
    return copied.error();
  }
  // The original is replaced right after this; the copy must be on disk before that.
  if (::fsync(copy) != 0) {
    return PathError("sync", path, errno);
  }
  return {};
}

}  // namespace

std::string NumberedBackupName(const std::string& stamped, unsigned taken) {
  return taken == 0 ? stamped : stamped + "-" + std::to_string(taken);
}

std::string BackupName(std::string_view name, const std::tm& localTime) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, ".bak-%Y%m%d-%H%M%S", &localTime);
  return std::string(name) + stamp;
}

Result<std::optional<std::string>> BackupHeldFile(const HeldPath& held) {
  Result<std::optional<OpenedFile>> opened = OpenHeldFile(held);
  if (!opened) {
    return opened.error();
  }
  if (!opened.value()) {
    return std::optional<std::string>();
  }
  const OpenedFile& original = *opened.value();

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string stamped = BackupName(held.name, local);
  const int directory = held.directory.get();

  // The copy is made unnamed and takes its name only once it is whole and on disk, so that no
  // signal, kill or crash leaves a copy cut short under a backup's name, to be taken for the
  // old content. A file system without unnamed files gets it under its name at once, removed
  // on a signal until it is whole.
  FileDescriptor copy(::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  const bool unnamed = copy.valid();
  std::string name;
  RemovedOnSignal removedOnSignal;
  std::optional<PartialFile> partial;
  if (!unnamed) {
    // EISDIR and EINVAL: a kernel or a file system without unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return PathError("open", held.pathOf(stamped), errno);
    }
    Result<std::string> named = openUnderFreeName(held, stamped, copy, removedOnSignal);
    if (!named) {
      return named.error();
    }
    name = named.value();
    partial.emplace(directory, name);
  }
  // Until it has its own, the copy's errors name the first name it would take.
  const std::string path = held.pathOf(name.empty() ? stamped : name);
  if (Status filled = fillCopy(original, copy.get(), held, path); !filled) {
    return filled.error();
  }
  if (unnamed) {
    Result<std::string> named = takeFreeName(held, stamped, "link", [&](const std::string& c) {
      return LinkUnnamedFile(copy.get(), directory, c);
    });
    if (!named) {
      return named.error();
    }
    name = named.value();
    partial.emplace(directory, name);
  }
  if (copy.close() != 0) {
    return PathError("close", held.pathOf(name), errno);
  }
  partial->keep();
  removedOnSignal.disarm();
  return std::optional<std::string>(held.pathOf(name));
}

}  // namespace base
