#pragma once

// White space: the characters of the Unicode White_Space property, which separate the words of
// an answer and the fields of the host's texts.

#include <string_view>
#include <vector>

namespace base {

// True for U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool IsWhiteSpace(char32_t character);

// The text without white space at either end.
std::string_view TrimSpace(std::string_view text);
// The pieces between runs of white space; none for a blank text.
std::vector<std::string_view> SplitFields(std::string_view text);

}  // namespace base
