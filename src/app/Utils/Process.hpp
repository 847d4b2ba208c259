#pragma once

// Runs another program with an argument vector and captures what it writes to standard
// output. No shell is involved unless the program itself is bash with "-c".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.hpp"

namespace app::Utils {

// The most of a program's standard output that is kept: `docker info` or a process list that
// never ends must not take all memory.
inline constexpr std::size_t kMaxOutputBytes = std::size_t{1} << 20;

struct RunResult {
  // Standard output, complete up to kMaxOutputBytes; past them its whole characters within the
  // limit and " ... (N more bytes not shown)". Empty if never started.
  std::string output;
  std::optional<base::Error> failure;  // absent on exit status 0
  bool ok() const { return !failure.has_value(); }
};

// Resolves a name without a slash through PATH, as it is at the moment of the call: the first
// executable file of that name that no user but root and the effective user can change. Passed
// over are empty, "." and relative entries; an absolute directory that is not private
// (base::IsPrivateDirectory: it, or a directory above it, belongs to another user or is writable
// by group or others, and the directory itself may not be sticky either); and a program there
// that, where its links lead, is no regular file, is another user's or is writable by group or
// others. A name with a slash is taken as it is.
std::optional<std::string> LookPath(std::string_view name);

// Starts the program with standard input from /dev/null and our environment, whose PATH it
// gets with the searched entries only; reads its standard output and its standard error
// (which is dropped) together until both end, then waits for it. The outcome does not depend
// on how much the program wrote.
RunResult RunAndCapture(std::string_view name, const std::vector<std::string>& args);

// The quiet runner: the output on success; on failure an empty output and the failure as the
// error. Prints nothing.
RunResult Command(std::string_view name, const std::vector<std::string>& args);

}  // namespace app::Utils
