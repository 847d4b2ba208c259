/*
 * Converts between UTF-8 bytes and code points, keeping no state between calls. The decoder
 * reports ill-formed input in its result instead of failing, and takes at least one byte, so a
 * loop advancing by its length ends. The repair is such a loop: well-formed bytes are copied as
 * they stand, and the encoder supplies only the replacements.
 */
#include "app/Utils/Utf8.hpp"

namespace app::Utils {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text, std::size_t index) {
  auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(index);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t continuation = 0;
  char32_t codePoint = 0;
  // The allowed range of the first continuation byte excludes overlong forms, surrogates and
  // values above U+10FFFF; the others are always 80..BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they end in the last branch with stray
  // continuation bytes and F5..FF.
  if (inRange(lead, 0xC2, 0xDF)) {
    continuation = 1;
    codePoint = lead & 0x1F;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    continuation = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    continuation = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < continuation; ++k) {
    // The byte that does not fit is left uncounted, so decoding resumes at it: E2 82 41 gives one
    // U+FFFD of length 2, then "A".
    if (index + length >= text.size() || !inRange(byteAt(index + length), low, high)) {
      return {kReplacement, length, false};
    }
    codePoint = (codePoint << 6) | (byteAt(index + length) & 0x3F);
    ++length;
    low = 0x80;
    high = 0xBF;
  }
  return {codePoint, length, true};
}

void AppendUtf8(std::string& out, char32_t codePoint) {
  auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    // U+20AC becomes E2 82 AC: its top four bits, then six and six.
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

std::string RepairUtf8(std::string_view text) {
  std::string out;
  // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    Utf8Char c = DecodeUtf8(text, i);
    if (c.valid) {
      out.append(text.substr(i, c.length));
    } else {
      AppendUtf8(out, kReplacement);
    }
    i += c.length;
  }
  return out;
}

}  // namespace app::Utils
