#include "cli/Quote.hpp"

#include <cstdint>
#include <cstdio>

#include "base/Utf8.hpp"

namespace cli {
namespace {

// One character at the start of text, which must not be empty. Overlong forms, surrogates,
// values beyond U+10FFFF and cut-off sequences are not UTF-8: their first byte counts as a
// lone invalid byte.
base::DecodedCharacter decode(std::string_view text) { return *base::DecodeUtf8(text, true); }

// Characters that show nothing or move the cursor: controls, format characters, separators
// other than the ASCII space, private use and noncharacters.
bool isPrintable(char32_t rune) {
  if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) {
    return false;
  }
  if (rune < 0x7F) {
    return true;
  }
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kUnprintable[] = {
      {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x3000, 0x3000},   {0xD800, 0xF8FF},    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const Range& range : kUnprintable) {
    if (rune >= range.first && rune <= range.last) {
      return false;
    }
  }
  return (rune & 0xFFFE) != 0xFFFE;
}

std::string hex(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Appends one decoded character of text, escaped for a literal closed by quote.
void appendEscaped(std::string& out, std::string_view sequence, base::DecodedCharacter decoded,
                   char quote) {
  if (base::IsInvalidByte(decoded)) {
    out += hex("\\x%02x", static_cast<std::uint8_t>(sequence[0]));
    return;
  }
  char32_t rune = decoded.character;
  if (rune == static_cast<char32_t>(quote) || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (isPrintable(rune)) {
    out += sequence.substr(0, decoded.length);
    return;
  }
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < 0x80) {
    out += hex("\\x%02x", rune);
  } else if (rune < 0x10000) {
    out += hex("\\u%04x", rune);
  } else {
    out += hex("\\U%08x", rune);
  }
}

bool canBackquote(std::string_view text) {
  while (!text.empty()) {
    base::DecodedCharacter decoded = decode(text);
    char32_t rune = decoded.character;
    if (base::IsInvalidByte(decoded) || rune == '`' || rune == 0xFEFF || rune == 0x7F ||
        (rune < 0x20 && rune != '\t')) {
      return false;
    }
    text.remove_prefix(decoded.length);
  }
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    base::DecodedCharacter decoded = decode(text);
    appendEscaped(out, text, decoded, '"');
    text.remove_prefix(decoded.length);
  }
  out += '"';
  return out;
}

std::string QuoteCharacter(std::string_view text) {
  std::string out = "'";
  if (!text.empty()) {
    appendEscaped(out, text, decode(text), '\'');
  }
  out += '\'';
  return out;
}

std::string BackquoteList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      out += ' ';
    }
    out += canBackquote(words[i]) ? "`" + words[i] + "`" : Quote(words[i]);
  }
  out += ']';
  return out;
}

}  // namespace cli
