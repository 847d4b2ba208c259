#include "base/AtomicFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/Backup.hpp"
#include "base/ExtendedAttributes.hpp"
#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "base/RemovedOnSignal.hpp"
#include "base/RewriteJournal.hpp"
#include "base/SystemError.hpp"

namespace base {
namespace {

constexpr std::size_t kMaxBaseNameInTemporaryName = 200;
constexpr int kNameAttempts = 100;
constexpr std::size_t kSuffixLength = 6;

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string randomSuffix() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kSuffixLength] = {};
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

// A step that failed: the operation word of its error text and the system's error.
struct Step {
  const char* op = nullptr;
  int error = 0;
  bool outdated = false;  // called off: the file was not the version expected
};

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

  // Gives the file the name and makes the change last in the directory. A new file is linked
  // in straight under it. An old one is exchanged with it, so that the old file stays at hand
  // under the temporary name until the directory is on disk, and takes its name back if that
  // fails; a file system without the exchange renames over it.
  Step putInPlace(const std::string& name, bool replacing,
                  const std::optional<FileVersion>& madeFrom) {
    if (!replacing) {
      // Nothing was there: a file another program has put there since stays.
      int error = unnamed_ ? LinkUnnamedFile(file_.get(), directory_, name) : renameNew(name);
      if (error == EEXIST && madeFrom) {
        return {.outdated = true};
      }
      if (error != 0) {
        return {"rename", error};
      }
      if (error = SyncDirectory(directory_); error != 0) {
        ::unlinkat(directory_, name.c_str(), 0);
        return {"sync", error};
      }
      return {};
    }
    if (unnamed_) {
      int error = nameTemporarily([&](const std::string& temporary) {
        return LinkUnnamedFile(file_.get(), directory_, temporary);
      });
      if (error != 0) {
        return {"rename", error};
      }
    }
    // Close reports what a network file system could not write back.
    if (file_.close() != 0) {
      return {"rename", errno};
    }
    // From the exchange until the file found there is known to be the one the change was made
    // on, or is back under its name, the temporary name may hold another program's file, which
    // a signal must not remove.
    std::optional<SignalsHeldBack> heldBack(std::in_place);
    if (::renameat2(directory_, temporaryName_.c_str(), directory_, name.c_str(),
                    RENAME_EXCHANGE) == 0) {
      if (madeFrom && !displacedIs(*madeFrom)) {
        // Another program put its file there in the instant since it was looked at: it goes
        // back, and the new file with its temporary name.
        if (::renameat2(directory_, temporaryName_.c_str(), directory_, name.c_str(),
                        RENAME_EXCHANGE) == 0) {
          return {.outdated = true};
        }
        // Or, when the exchange back fails, by a rename over the new file.
        if (::renameat(directory_, temporaryName_.c_str(), directory_, name.c_str()) == 0) {
          guard_.disarm();
          temporaryName_.clear();
          return {.outdated = true};
        }
        // Neither: the other program's file keeps the temporary name rather than going.
        const int error = errno;
        guard_.disarm();
        temporaryName_.clear();
        return {"rename", error};
      }
      heldBack.reset();
      if (int error = SyncDirectory(directory_); error != 0) {
        // The new file goes with its temporary name once it is back under it.
        if (::renameat2(directory_, temporaryName_.c_str(), directory_, name.c_str(),
                        RENAME_EXCHANGE) == 0) {
          SyncDirectory(directory_);
        }
        return {"sync", error};
      }
      removeTemporaryName();  // the old file
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return {"rename", errno};
    }
    if (::renameat(directory_, temporaryName_.c_str(), directory_, name.c_str()) != 0) {
      return {"rename", errno};
    }
    guard_.disarm();
    temporaryName_.clear();
    if (int error = SyncDirectory(directory_); error != 0) {
      return {"sync", error};
    }
    return {};
  }

 private:
  // Moves the named temporary file to a name that nothing holds yet.
  int renameNew(const std::string& name) {
    if (file_.close() != 0) {
      return errno;
    }
    if (::renameat2(directory_, temporaryName_.c_str(), directory_, name.c_str(),
                    RENAME_NOREPLACE) != 0 &&
        (errno != EINVAL ||
         ::renameat(directory_, temporaryName_.c_str(), directory_, name.c_str()) != 0)) {
      return errno;
    }
    guard_.disarm();
    temporaryName_.clear();
    return 0;
  }

  // Whether the file now under the temporary name, the one just exchanged out, is the version
  // given. Its change time is passed over: the exchange itself has just set it.
  bool displacedIs(const FileVersion& version) const {
    struct stat displaced {};
    if (::fstatat(directory_, temporaryName_.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0) {
      return true;  // nothing to tell; it stays the file replaced
    }
    FileVersion found = FileVersion::Of(displaced);
    found.changed = version.changed;
    return found == version;
  }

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

// Reserves the disk space for a file of the given length without changing its length, so that
// writing that much later cannot run out of space. A file system that cannot reserve is left
// to report a shortage when it is written.
int reserveSpace(int fd, std::size_t length) {
  if (length == 0) {
    return 0;
  }
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0) {
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Puts the old content back from its copy beside the file, the way the new content went in.
bool putBack(const HeldPath& held, int file, const std::string& copyName, off_t oldSize) {
  FileDescriptor copy(::openat(held.directory.get(), copyName.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!copy.valid() || ::fstat(copy.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size != oldSize) {
    return false;
  }
  return CopyOver(file, copy.get(), 0, static_cast<std::uint64_t>(oldSize)).op == nullptr;
}

// A mount point cannot be renamed over (EBUSY): it is rewritten where it is. It is opened for
// writing first, so that a file that cannot be written gets no copy; then it is copied beside
// it, the space for the new content is reserved, the new content is written to the journal
// (base/RewriteJournal.hpp) and from there over the file, torn mark first. A step that fails
// puts the old content back from the copy; where even that fails, the file keeps the torn mark
// and the journal stays, for the next run to complete the rewrite. Every signal is held back
// from the first byte changed until the journal is gone, so no signal that can be caught ends
// the process half-way; a kill can, and leaves the journal.
Result<Replacement> rewriteInPlace(const HeldPath& held, const OpenedFile& old,
                                   const Content& content, const std::string& path,
                                   const std::optional<std::string>& keptCopy) {
  FileDescriptor file(::openat(held.directory.get(), held.name.c_str(),
                               O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    return PathError("open", path, errno);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return PathError("stat", path, errno);
  }
  if (!S_ISREG(status.st_mode) || status.st_dev != old.status.st_dev ||
      status.st_ino != old.status.st_ino) {
    return NotRegularFile(path);
  }
  Result<std::optional<std::string>> backup =
      keptCopy ? Result<std::optional<std::string>>(keptCopy) : BackupHeldFile(held);
  if (!backup) {
    return Error::Wrap("rename " + path + ": " + ErrnoText(EBUSY) +
                           ", and no copy could be kept to rewrite it in place: ",
                       backup.error());
  }
  const std::string kept = backup.value().value_or("");
  const std::string keptName = kept.substr(kept.rfind('/') + 1);
  auto failed = [&](const Error& error, const char* outcome) {
    return Error{error.message + " (" + outcome + "; the old content is kept in " + kept + ")"};
  };
  if (int error = reserveSpace(file.get(), content.size()); error != 0) {
    return failed(PathError("fallocate", path, error), "the file is unchanged");
  }
  Result<Journal> journal = WriteJournal(held, status, keptName, content);
  if (!journal) {
    return failed(journal.error(), "the file is unchanged");
  }
  SignalsHeldBack heldBack;
  const CopyFailure copied =
      CopyOver(file.get(), journal.value().fd.get(), static_cast<off_t>(journal.value().textOffset),
               journal.value().length);
  if (copied.op != nullptr) {
    const Error error =
        PathError(copied.op, copied.source ? journal.value().path : path, copied.error);
    if (!putBack(held, file.get(), keptName, status.st_size)) {
      return failed(error, "the old content could not be put back");
    }
    RemoveJournal(held);
    return failed(error, "the old content was put back");
  }
  RemoveJournal(held);
  return Replacement{kept};
}

}  // namespace

bool IsTemporaryNameOf(std::string_view entry, const std::string& fileName) {
  const std::string prefix = temporaryPrefix(fileName);
  if (entry.size() != prefix.size() + kSuffixLength || !entry.starts_with(prefix)) {
    return false;
  }
  for (char letter : entry.substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(letter))) {
      return false;
    }
  }
  return true;
}

void RemoveLeftTemporaryFiles(const HeldPath& held) {
  if (held.name.empty() || held.unreachable != 0 || !held.missing.empty()) {
    return;
  }
  FileDescriptor listing(::openat(held.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) {
    return;
  }
  DIR* entries = ::fdopendir(listing.get());
  if (entries == nullptr) {
    return;
  }
  listing.release();  // the listing owns it now
  bool removed = false;
  while (const struct dirent* entry = ::readdir(entries)) {
    struct stat status {};
    // Only what this program made and this user owns: a link, another user's file, or a file
    // with a second name elsewhere is left be.
    if (!IsTemporaryNameOf(entry->d_name, held.name) ||
        ::fstatat(held.directory.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
      continue;
    }
    removed = ::unlinkat(held.directory.get(), entry->d_name, 0) == 0 || removed;
  }
  ::closedir(entries);
  if (removed) {
    SyncDirectory(held.directory.get());
  }
}

Content Content::Of(std::string_view text) {
  return Content{[text](const Put& put) { return put(text); }, [text] { return text.size(); }};
}

Result<Replacement> ReplaceHeldFile(const HeldPath& held, const Content& content,
                                    mode_t newFileMode, const std::optional<std::string>& keptCopy,
                                    const std::optional<FileVersion>& madeFrom) {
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
  if (int error =
          content.produce([&](std::string_view piece) { return WriteAll(file.fd(), piece); });
      error != 0) {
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
  // As late as can be, so that a change by another program slips in between only in the
  // instant before the name is taken.
  if (madeFrom) {
    Result<FileVersion> current = CurrentVersion(held);
    if (!current) {
      return current.error();
    }
    if (!(current.value() == *madeFrom)) {
      replacement.outdated = true;
      return replacement;
    }
  }
  Step step = file.putInPlace(held.name, old.has_value(), madeFrom);
  if (step.outdated) {
    replacement.outdated = true;
    return replacement;
  }
  if (step.op != nullptr) {
    if (step.error != EBUSY || !old) {
      return PathError(step.op, step.op == std::string_view("sync") ? held.directoryPath : path,
                       step.error);
    }
    file.discard();
    Result<Replacement> inPlace = rewriteInPlace(held, *old, content, path, keptCopy);
    if (!inPlace) {
      return inPlace.error();
    }
    replacement = std::move(inPlace).value();
  }
  return replacement;
}

}  // namespace base
