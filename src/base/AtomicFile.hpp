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
// in place: opened for writing, copied aside, the space for the new text reserved, then
// overwritten and cut to length with every signal held back, and put back from memory if a
// write fails.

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

}  // namespace base
