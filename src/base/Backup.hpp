#pragma once

// Keeps a copy of a file before it is overwritten without being understood, or rewritten in
// place: byte for byte, with the file's owner, mode and extended attributes, beside it in the
// same held directory, at "<name>.bak-YYYYMMDD-HHMMSS" in local time, or with "-1", "-2", …
// after it when that name is taken.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.hpp"
#include "base/SafePath.hpp"

namespace base {

// The backup's path, or no path when there is no file and nothing to keep. An existing entry
// of the same name is never replaced: the copy takes the next free numbered name instead. The
// copy takes its name only once it is whole and on disk; where the file system cannot make it
// unnamed first, a half-written copy is removed, also on a signal.
Result<std::optional<std::string>> BackupHeldFile(const HeldPath& held);

// "<name>.bak-YYYYMMDD-HHMMSS" for the given local time.
std::string BackupName(std::string_view name, const std::tm& localTime);
// The name tried once `taken` names of the second are taken: the stamped name itself, then
// "<stamped>-1", "<stamped>-2", …
std::string NumberedBackupName(const std::string& stamped, unsigned taken);

}  // namespace base
