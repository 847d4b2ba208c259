#pragma once

// Replaces a file in one step: the new text goes to a temporary file beside the target, is
// flushed to disk, given the old file's mode and owner, and renamed over the target. The path
// thus always holds the old content or the whole new one.

#include <sys/types.h>

#include <string_view>

#include "base/Result.hpp"

namespace base {

// Through a symbolic link the link stays and its final target is replaced (created when the
// link dangles). A new file gets newFileMode less the umask. On failure the old file is as it
// was, no temporary file is left, and the error is the system's, naming the target
// ("open /etc/docker/daemon.json: read-only file system").
Status WriteFileAtomically(std::string_view path, std::string_view content, mode_t newFileMode);

}  // namespace base
