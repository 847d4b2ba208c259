/*
 * Folds case by byte value alone, so the bytes of multi-byte UTF-8 characters, all above 7F, pass
 * through unchanged.
 */
#include "base/Ascii.hpp"

namespace base {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = lower(c);
  }
  return out;
}

std::string LowerFirstLetter(std::string text) {
  if (!text.empty()) {
    text[0] = lower(text[0]);
  }
  return text;
}

}  // namespace base
