#pragma once

// White space in the host's texts: the characters of the Unicode White_Space property.

#include <string_view>
#include <vector>

namespace app::Utils {

// The text without white space at either end.
std::string_view TrimSpace(std::string_view text);
// The pieces between runs of white space; none for a blank text.
std::vector<std::string_view> SplitFields(std::string_view text);

}  // namespace app::Utils
