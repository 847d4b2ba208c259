#pragma once

// Keeps a copy of a file that is about to be overwritten without being understood: byte for
// byte, with the file's mode, at "<path>.bak-YYYYMMDD-HHMMSS" in local time. Prints nothing.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.hpp"

namespace app::Command::Mirror {

// The backup's path, or no path when the file does not exist and there is nothing to keep.
// An existing backup of the same name is never replaced; a half-written copy is removed.
base::Result<std::optional<std::string>> backupFile(std::string_view path);

// "<path>.bak-YYYYMMDD-HHMMSS" for the given local time.
std::string backupPath(std::string_view path, const std::tm& localTime);

}  // namespace app::Command::Mirror
