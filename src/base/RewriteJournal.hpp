#pragma once

// The record that makes a rewrite in place whole or plainly broken, never a mix that still
// reads as JSON. A file that cannot be renamed over (a mount point) is overwritten where it is,
// and a kill or a power cut can stop that anywhere. So the new text is first written whole
// beside the file, into a journal in the same held directory, and flushed; then the file's first
// byte is made one that no JSON text can begin with and flushed, the rest of the new text
// written and cut to length and flushed, and only then the first byte written and flushed. At
// every instant the file holds its old text, its new text, or a text that starts with that
// byte. The journal goes once the file is whole; a later run that finds one left behind beside
// a file that starts with that byte completes the rewrite from it (CompleteInterruptedRewrite).
// A journal that is not whole was never used: the file was touched only once it was on disk.
//
// A journal's form: a header of lines, the new text, and a line with the checksum of both.
//   zorvo-helper rewrite journal 1
//   inode I           the file's inode, so that a journal never lands on another file put there;
//                     not its device, whose number an overlay, a network file system or a
//                     reboot makes anew, and a rewrite cut by a power cut is completed after one
//   length N          the new text's length in bytes
//   backup L NAME     the backup's name beside the file, L bytes
//   (an empty line)
//   the N bytes of the new text
//   checksum XXXXXXXXXXXXXXXX   FNV-1a 64 of everything before this line, in hex, then "\n"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/AtomicFile.hpp"
#include "base/FileDescriptor.hpp"
#include "base/Result.hpp"
#include "base/SafePath.hpp"

namespace base {

// ---- the journal's form -------------------------------------------------------------------

struct JournalHeader {
  ino_t inode = 0;
  std::uint64_t length = 0;
  std::string backup;  // a plain name in the file's directory

  bool operator==(const JournalHeader& other) const = default;
};

// The byte a rewrite in place puts first while the rest is written: no JSON text begins with it.
inline constexpr char kTornMark = '\0';

// "." NAME ".rewrite-journal", the name cut to keep the whole within the 255 bytes of an entry.
std::string JournalName(std::string_view fileName);

std::string RenderJournalHeader(const JournalHeader& header);
// The header at the start of a journal, and how many bytes it takes, or none when the start is
// not one: another first line, a field missing, out of order or out of range, a backup name
// that is no plain name.
struct ParsedJournalHeader {
  JournalHeader header;
  std::size_t size = 0;
};
std::optional<ParsedJournalHeader> ParseJournalHeader(std::string_view start);

// FNV-1a, 64 bits: enough to tell a journal cut short or torn by a crash from a whole one. No
// one else can write there: the directory is held, the journal its owner's alone.
class JournalChecksum {
 public:
  void add(std::string_view bytes);
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

std::string RenderJournalTrailer(std::uint64_t checksum);
// The trailer's length; every trailer has it.
std::size_t JournalTrailerSize();

// ---- the rewrite ----------------------------------------------------------------------------

// A journal written and on disk, under its name beside the file, open for reading.
struct Journal {
  FileDescriptor fd;
  std::string path;
  std::size_t textOffset = 0;  // where the new text starts
  std::uint64_t length = 0;
};

// Writes the journal of the content for the file whose status is given, the backup named, and
// gives it its name (never over an existing one) once it is whole and flushed. Errors name the
// journal's path.
Result<Journal> WriteJournal(const HeldPath& held, const struct stat& target,
                             std::string_view backupName, const Content& content);

// A failed step of CopyOver: the operation word, the errno, and whether it was the source's.
struct CopyFailure {
  const char* op = nullptr;
  int error = 0;
  bool source = false;
};

// Overwrites the file with length bytes of source from the offset, as the header tells: the
// torn mark first, flushed; the rest, cut to length, flushed; the first byte, flushed. The
// buffer it copies through is wiped. op is null when all went.
CopyFailure CopyOver(int file, int source, off_t offset, std::uint64_t length);

// Removes the journal and flushes the directory.
void RemoveJournal(const HeldPath& held);

// Looks for a journal beside the held file that a run stopped on the way left behind. A whole
// one of the file's, while the file begins with the torn mark, completes the rewrite and is
// removed: the backup's path is given back. One that is not whole or is another file's, or
// one beside a file without the mark (never touched, already whole, or mended since by
// someone else), is removed and the file left as it is. An entry
// under the journal's name that is not this user's own plain file is left alone. The error of a
// completion that failed names the file; the journal then stays for the next run.
Result<std::optional<std::string>> CompleteInterruptedRewrite(const HeldPath& held);

}  // namespace base
