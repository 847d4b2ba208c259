#pragma once

// Splitting a text at one separator and joining pieces with one, the way lines, PATH entries
// and path elements are taken apart and put together.

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Every piece between separators, empty ones included: n separators give n + 1 pieces, so a
// final separator leaves an empty last piece and the empty text is one empty piece.
std::vector<std::string_view> SplitAt(std::string_view text, char separator);
// The pieces with the separator between each two.
std::string Join(const std::vector<std::string_view>& pieces, std::string_view separator);

}  // namespace base
