#pragma once

// White space as the host's texts use it: the ASCII blanks and the other Unicode spaces.

#include <string_view>
#include <vector>

namespace app::Utils {

bool IsSpace(char32_t codePoint);
// The text without white space at either end.
std::string_view TrimSpace(std::string_view text);
// The pieces between runs of white space; none for a blank text.
std::vector<std::string_view> SplitFields(std::string_view text);

}  // namespace app::Utils
