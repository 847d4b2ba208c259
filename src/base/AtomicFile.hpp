#pragma once

// Replaces a file in one step, in the directory a HeldPath keeps open: the new text goes to a
// temporary file there, unnamed where the file system allows it, is flushed to disk and given
// the old file's owner, mode and extended attributes, and only then takes the file's name,
// exchanged with the old file, which stays at hand until the directory is flushed too. The
// name thus always holds the old content or the whole new one, and a process ended on the way
// leaves no temporary file behind (a kill can, in the instant between naming the new file and
// exchanging it).
//
// A mount point (a file bind-mounted into a container) cannot be renamed over; it is rewritten
// in place: opened for writing, copied aside, the space for the new text reserved, the new text
// written to a journal beside it, then copied over the file behind a first byte no JSON text
// begins with (base/RewriteJournal.hpp), with every signal held back, and put back from the
// copy if a write fails. A kill or a power cut on the way leaves the old text, the new one, or
// a text no JSON reader takes, and the journal, from which the next run completes it.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.hpp"
#include "base/SafePath.hpp"

namespace base {

// A file's new content, made in pieces as it is written, so that a large one is never held
// whole: produce hands the pieces to put in order, stops at the first nonzero errno put returns
// and gives that back (0 when all went). It may be asked more than once and gives the same
// bytes each time; size counts them without making them.
struct Content {
  using Put = std::function<int(std::string_view piece)>;
  std::function<int(const Put& put)> produce;
  std::function<std::size_t()> size;

  // A text held whole, in one piece.
  static Content Of(std::string_view text);
};

struct Replacement {
  // The file is a mount point and cannot be renamed over: it was copied here first and then
  // rewritten in place.
  std::optional<std::string> inPlaceBackup;
  // The check before the replacement found that the file is no longer the version the content
  // was made from: nothing was written.
  bool outdated = false;
};

// A new file gets newFileMode less the umask. Directories on the way must have been made
// (MakeMissingDirectories). On failure the old file is as it was, no temporary file is left,
// and the error is the system's, naming the file ("open /etc/docker/daemon.json: read-only
// file system"), or the directory when it could not be flushed ("sync /etc/docker: ..."). keptCopy
// is a copy of the old file made already (BackupHeldFile): a rewrite in place takes it as its own
// instead of making a second copy of the same content.
// madeFrom, when given, is the version of the file the content was made from: the file is
// looked at once the new content is ready, and the old file it displaces once more, and when
// either is another version the replacement is called off (Replacement::outdated) and the file
// left as it is.
Result<Replacement> ReplaceHeldFile(const HeldPath& held, const Content& content,
                                    mode_t newFileMode,
                                    const std::optional<std::string>& keptCopy = std::nullopt,
                                    const std::optional<FileVersion>& madeFrom = std::nullopt);
inline Result<Replacement> ReplaceHeldFile(
    const HeldPath& held, std::string_view content, mode_t newFileMode,
    const std::optional<std::string>& keptCopy = std::nullopt,
    const std::optional<FileVersion>& madeFrom = std::nullopt) {
  return ReplaceHeldFile(held, Content::Of(content), newFileMode, keptCopy, madeFrom);
}

// Whether the entry is one of the temporary names a replacement of the file takes: "." NAME
// ".tmp" and six letters or digits, the name cut as it is there.
bool IsTemporaryNameOf(std::string_view entry, const std::string& fileName);

// Removes what runs ended by a kill left of their temporary files beside the held file: a
// replacement names its file for an instant (from the link to the exchange, or throughout on a
// file system without unnamed files), and a client file's holds credentials. Only plain files
// under those names that belong to the effective user and have no other name are removed; a
// link is never followed. The directory must be locked (base/DirectoryLock.hpp), so that no
// run of the program is writing one.
void RemoveLeftTemporaryFiles(const HeldPath& held);

}  // namespace base
