#pragma once

// The help page of a command and its usage block, rendered as text. Both are plain: no style.

#include <string>
#include <vector>

#include "cli/Command.hpp"

namespace cli {

// The flag lines, in order of the long names, each ending in a line feed: "  -h, --help" or
// "      --name", padded to one column past the longest, two spaces, the usage text.
std::string FlagLines(const std::vector<const Flag*>& flags);

// "Usage:" with the usage line and "[command]" line, the shown children, the flags and the
// pointer to the children's help, ending in one line feed. Also shown after flag errors.
std::string UsageBlock(const Command& command);

// The long description (or the short one) with its trailing white space removed and an empty
// line after it, then the usage block.
std::string HelpPage(const Command& command);

}  // namespace cli
