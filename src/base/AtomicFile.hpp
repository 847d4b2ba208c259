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

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.hpp"
#include "base/SafePath.hpp"

namespace base {

struct Replacement {
  // The file is a mount point and cannot be renamed over: it was copied here first and then
  // rewritten in place.
  std::optional<std::string> inPlaceBackup;
  // The check before the replacement found that the file is no longer the version the content
  // was made from: nothing was written.
  bool outdated = false;
};

// Asked once the new content is ready, just before it takes the file's place: whether the file
// there is still the one the content was made from.
using StillCurrent = std::function<Result<bool>()>;

// A new file gets newFileMode less the umask. Directories on the way must have been made
// (MakeMissingDirectories). On failure the old file is as it was, no temporary file is left,
// and the error is the system's, naming the file ("open /etc/docker/daemon.json: read-only
// file system"), or the directory when it could not be flushed ("sync /etc/docker: ..."). keptCopy
// is a copy of the old file made already (BackupHeldFile): a rewrite in place takes it as its own
// instead of making a second one, which within the same second would want the same name.
// stillCurrent, when given, can call the replacement off at the last moment
// (Replacement::outdated); its error fails the write.
Result<Replacement> ReplaceHeldFile(const HeldPath& held, std::string_view content,
                                    mode_t newFileMode,
                                    const std::optional<std::string>& keptCopy = std::nullopt,
                                    const StillCurrent& stillCurrent = nullptr);

}  // namespace base
