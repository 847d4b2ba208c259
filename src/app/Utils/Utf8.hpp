#pragma once

// Decoding UTF-8 one character at a time. Ill-formed input decodes as U+FFFD, one per maximal
// ill-formed subpart (the usual replacement practice, which Python's "replace" follows too).

#include <cstddef>
#include <string>
#include <string_view>

namespace app::Utils {

struct Utf8Char {
  char32_t codePoint = 0;  // U+FFFD when not valid
  std::size_t length = 0;  // bytes taken, at least 1
  bool valid = false;
};

// The character that starts at text[index]; index must be inside the text.
Utf8Char DecodeUtf8(std::string_view text, std::size_t index);
// The code point's UTF-8 bytes appended to out.
void AppendUtf8(std::string& out, char32_t codePoint);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view text);

}  // namespace app::Utils
