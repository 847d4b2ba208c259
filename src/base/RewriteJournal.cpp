#include "base/RewriteJournal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "base/FileIo.hpp"
#include "base/RemovedOnSignal.hpp"
#include "base/SystemError.hpp"
#include "base/Wipe.hpp"

namespace base {
namespace {

constexpr std::string_view kFirstLine = "zorvo-helper rewrite journal 1\n";
constexpr std::string_view kTrailerWord = "checksum ";
constexpr std::size_t kChecksumDigits = 16;
constexpr std::size_t kMaxBaseNameInJournalName = 200;
constexpr std::size_t kMaxEntryName = 255;
// A header is its fixed words, three numbers of at most 20 digits and one entry's name.
constexpr std::size_t kMaxHeaderSize = 512;
constexpr std::size_t kPiece = 65536;

// Takes "WORD NUMBER" and the separator after it from the front of text.
std::optional<std::uint64_t> takeField(std::string_view& text, std::string_view word,
                                       char separator) {
  if (!text.starts_with(word) || text.size() <= word.size() || text[word.size()] != ' ') {
    return std::nullopt;
  }
  text.remove_prefix(word.size() + 1);
  std::uint64_t number = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, number);
  // One form per number: no sign, no leading zero.
  if (error != std::errc() || end == first || (*first == '0' && end - first > 1) || end == last ||
      *end != separator) {
    return std::nullopt;
  }
  text.remove_prefix(static_cast<std::size_t>(end - first) + 1);
  return number;
}

bool plainName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxEntryName && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The journal under its name, if it is this user's own plain file that no one else may read:
// another entry there is none of this program's.
FileDescriptor openOwnJournal(int directory, const std::string& name) {
  FileDescriptor journal(
      ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!journal.valid() || ::fstat(journal.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid() || (status.st_mode & 077) != 0 || status.st_nlink != 1) {
    return FileDescriptor();
  }
  return journal;
}

// Reads exactly length bytes at the offset, piece by piece, handing each to take. Returns 0, or
// the errno of the read that failed (EIO when the file ends early).
int readRange(int fd, off_t offset, std::uint64_t length, char* buffer,
              const std::function<int(std::string_view piece, std::uint64_t at)>& take) {
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
    ssize_t got = ::pread(fd, buffer, want, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (got == 0) {
      return EIO;
    }
    if (int error = take(std::string_view(buffer, static_cast<std::size_t>(got)), done);
        error != 0) {
      return error;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return 0;
}

int truncateTo(int fd, std::uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// The header of the journal, if it is whole: its text and its checksum read back as written,
// and nothing after them.
std::optional<ParsedJournalHeader> verify(int journal) {
  char start[kMaxHeaderSize];
  ssize_t got;
  do {
    got = ::pread(journal, start, sizeof start, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    return std::nullopt;
  }
  std::optional<ParsedJournalHeader> parsed =
      ParseJournalHeader(std::string_view(start, static_cast<std::size_t>(got)));
  Wipe(start, sizeof start);  // what follows the header may be a client file's credentials
  struct stat status {};
  if (!parsed || ::fstat(journal, &status) != 0 ||
      static_cast<std::uint64_t>(status.st_size) !=
          parsed->size + parsed->header.length + JournalTrailerSize()) {
    return std::nullopt;
  }
  JournalChecksum checksum;
  char buffer[kPiece];
  const int error = readRange(journal, 0, parsed->size + parsed->header.length, buffer,
                              [&](std::string_view piece, std::uint64_t) {
                                checksum.add(piece);
                                return 0;
                              });
  Wipe(buffer, sizeof buffer);  // the text may carry a client file's credentials
  if (error != 0) {
    return std::nullopt;
  }
  const std::string expected = RenderJournalTrailer(checksum.value());
  char trailer[64];
  do {
    got = ::pread(journal, trailer, expected.size(),
                  static_cast<off_t>(parsed->size + parsed->header.length));
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(expected.size()) ||
      std::string_view(trailer, expected.size()) != expected) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

std::string JournalName(std::string_view fileName) {
  std::string name(1, '.');
  name.append(fileName.substr(0, kMaxBaseNameInJournalName));
  name.append(".rewrite-journal");
  return name;
}

std::string RenderJournalHeader(const JournalHeader& header) {
  std::string text(kFirstLine);
  text += "inode " + std::to_string(header.inode) + "\n";
  text += "length " + std::to_string(header.length) + "\n";
  text += "backup " + std::to_string(header.backup.size()) + " " + header.backup + "\n";
  text += "\n";
  return text;
}

std::optional<ParsedJournalHeader> ParseJournalHeader(std::string_view start) {
  std::string_view text = start;
  if (!text.starts_with(kFirstLine)) {
    return std::nullopt;
  }
  text.remove_prefix(kFirstLine.size());
  ParsedJournalHeader parsed;
  std::optional<std::uint64_t> inode = takeField(text, "inode", '\n');
  std::optional<std::uint64_t> length = inode ? takeField(text, "length", '\n') : std::nullopt;
  std::optional<std::uint64_t> backup = length ? takeField(text, "backup", ' ') : std::nullopt;
  if (!backup || *backup > kMaxEntryName || text.size() < *backup + 2 ||
      text.substr(*backup, 2) != "\n\n") {
    return std::nullopt;
  }
  parsed.header.backup = std::string(text.substr(0, *backup));
  if (!plainName(parsed.header.backup) ||
      static_cast<std::uint64_t>(static_cast<ino_t>(*inode)) != *inode ||
      *length > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  parsed.header.inode = static_cast<ino_t>(*inode);
  parsed.header.length = *length;
  parsed.size = start.size() - text.size() + *backup + 2;
  return parsed;
}

void JournalChecksum::add(std::string_view bytes) {
  for (unsigned char byte : bytes) {
    value_ ^= byte;
    value_ *= 0x100000001b3ULL;
  }
}

std::string RenderJournalTrailer(std::uint64_t checksum) {
  char digits[kChecksumDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(checksum));
  return std::string(kTrailerWord) + digits + "\n";
}

std::size_t JournalTrailerSize() { return kTrailerWord.size() + kChecksumDigits + 1; }

Result<Journal> WriteJournal(const HeldPath& held, const struct stat& target,
                             std::string_view backupName, const Content& content) {
  const int directory = held.directory.get();
  const std::string name = JournalName(held.name);
  Journal journal;
  journal.path = held.pathOf(name);

  // Unnamed until it is whole and on disk, where the file system allows it; otherwise made
  // under its name at once, never over an entry there, and removed on a signal until it is
  // whole (a kill leaves one that is not whole, which the next run knows and removes).
  journal.fd.reset(::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const bool unnamed = journal.fd.valid();
  RemovedOnSignal removedOnSignal;
  if (!unnamed) {
    // EISDIR and EINVAL: a kernel or a file system without unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return PathError("open", journal.path, errno);
    }
    SignalsHeldBack heldBack;
    journal.fd.reset(::openat(directory, name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!journal.fd.valid()) {
      return PathError("open", journal.path, errno);
    }
    removedOnSignal.arm(directory, name);
  }
  struct RemovedOnFailure {  // a named journal goes when its writing fails
    int directory;
    const std::string& name;
    bool named;
    ~RemovedOnFailure() {
      if (named) {
        ::unlinkat(directory, name.c_str(), 0);
      }
    }
  } removedOnFailure{directory, name, !unnamed};

  const int fd = journal.fd.get();
  const JournalHeader header{target.st_ino, content.size(), std::string(backupName)};
  const std::string headerText = RenderJournalHeader(header);
  JournalChecksum checksum;
  checksum.add(headerText);
  if (int error = WriteAll(fd, headerText); error != 0) {
    return PathError("write", journal.path, error);
  }
  std::uint64_t written = 0;
  if (int error = content.produce([&](std::string_view piece) {
        checksum.add(piece);
        written += piece.size();
        return WriteAll(fd, piece);
      });
      error != 0) {
    return PathError("write", journal.path, error);
  }
  if (written != header.length) {
    return PathError("write", journal.path, EIO);  // the content's size did not hold
  }
  if (int error = WriteAll(fd, RenderJournalTrailer(checksum.value())); error != 0) {
    return PathError("write", journal.path, error);
  }
  if (::fchmod(fd, 0600) != 0) {
    return PathError("chmod", journal.path, errno);
  }
  if (::fsync(fd) != 0) {
    return PathError("sync", journal.path, errno);
  }
  if (unnamed) {
    if (int error = LinkUnnamedFile(fd, directory, name); error != 0) {
      return PathError("link", journal.path, error);
    }
    removedOnFailure.named = true;
  }
  // The name must be on disk before the file is touched.
  if (int error = SyncDirectory(directory); error != 0) {
    return PathError("sync", held.directoryPath, error);
  }
  removedOnFailure.named = false;
  removedOnSignal.disarm();
  journal.textOffset = headerText.size();
  journal.length = header.length;
  return journal;
}

CopyFailure CopyOver(int file, int source, off_t offset, std::uint64_t length) {
  if (length == 0) {
    if (int error = truncateTo(file, 0); error != 0) {
      return {"truncate", error};
    }
    return ::fsync(file) == 0 ? CopyFailure{} : CopyFailure{"sync", errno};
  }
  char buffer[kPiece];
  struct Wiped {
    char* bytes;
    ~Wiped() { Wipe(bytes, kPiece); }
  } wiped{buffer};
  char first = 0;
  if (int error = readRange(source, offset, 1, buffer,
                            [&](std::string_view piece, std::uint64_t) {
                              first = piece[0];
                              return 0;
                            });
      error != 0) {
    return {"read", error, true};
  }
  const char mark = kTornMark;
  if (int error = WriteAllAt(file, std::string_view(&mark, 1), 0); error != 0) {
    return {"write", error};
  }
  if (::fsync(file) != 0) {
    return {"sync", errno};
  }
  int writeError = 0;
  if (int error = readRange(source, offset + 1, length - 1, buffer,
                            [&](std::string_view piece, std::uint64_t at) {
                              writeError = WriteAllAt(file, piece, static_cast<off_t>(1 + at));
                              return writeError;
                            });
      error != 0) {
    return writeError != 0 ? CopyFailure{"write", writeError} : CopyFailure{"read", error, true};
  }
  if (int error = truncateTo(file, length); error != 0) {
    return {"truncate", error};
  }
  if (::fsync(file) != 0) {
    return {"sync", errno};
  }
  int error = WriteAllAt(file, std::string_view(&first, 1), 0);
  first = 0;
  if (error != 0) {
    return {"write", error};
  }
  if (::fsync(file) != 0) {
    return {"sync", errno};
  }
  return {};
}

void RemoveJournal(const HeldPath& held) {
  ::unlinkat(held.directory.get(), JournalName(held.name).c_str(), 0);
  SyncDirectory(held.directory.get());
}

Result<std::optional<std::string>> CompleteInterruptedRewrite(const HeldPath& held) {
  if (held.name.empty() || held.unreachable != 0 || !held.missing.empty()) {
    return std::optional<std::string>();
  }
  const int directory = held.directory.get();
  FileDescriptor journal = openOwnJournal(directory, JournalName(held.name));
  if (!journal.valid()) {
    return std::optional<std::string>();
  }
  const std::string path = held.path();
  std::optional<ParsedJournalHeader> parsed = verify(journal.get());
  // Not whole: the run stopped while it wrote the journal, before the file was touched.
  if (!parsed) {
    RemoveJournal(held);
    return std::optional<std::string>();
  }
  FileDescriptor file(
      ::openat(directory, held.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_ino != parsed->header.inode) {
    // Another file is there now, or none: the journal is of no use to it.
    RemoveJournal(held);
    return std::optional<std::string>();
  }
  char first = 0;
  ssize_t got;
  do {
    got = ::pread(file.get(), &first, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got != 1 || first != kTornMark) {
    // The run stopped before it changed the file, or after it had it whole; or the file has
    // been written since, by someone who mended it. Either way it is left as it is.
    RemoveJournal(held);
    return std::optional<std::string>();
  }
  {
    SignalsHeldBack heldBack;
    CopyFailure failed = CopyOver(file.get(), journal.get(), static_cast<off_t>(parsed->size),
                                  parsed->header.length);
    if (failed.op != nullptr) {
      return PathError(failed.op, failed.source ? held.pathOf(JournalName(held.name)) : path,
                       failed.error);
    }
    RemoveJournal(held);
  }
  return std::optional<std::string>(held.pathOf(parsed->header.backup));
}

}  // namespace base
