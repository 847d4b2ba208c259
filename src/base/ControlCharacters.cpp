#include "base/ControlCharacters.hpp"

#include "base/Utf8.hpp"

namespace base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, std::string_view prefix, unsigned value) {
  out += prefix;
  out += kHexDigits[(value >> 4) & 0xF];
  out += kHexDigits[value & 0xF];
}

bool isShownAsIs(unsigned char byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\n' || byte == '\t';
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t plain = 0;
    while (plain < text.size() && isShownAsIs(static_cast<unsigned char>(text[plain]))) {
      ++plain;
    }
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) {
      break;
    }
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {  // a C0 control or DEL
      appendEscape(out, "\\x", byte);
      text.remove_prefix(1);
      continue;
    }
    // With atEnd there is always an answer; an invalid byte is U+FFFD of length 1, which a
    // U+FFFD written in the text (three bytes) is not.
    const DecodedCharacter decoded = *DecodeUtf8(text, /*atEnd=*/true);
    if (decoded.character == kReplacementCharacter && decoded.length == 1) {
      appendEscape(out, "\\x", byte);
    } else if (decoded.character <= 0x9F) {
      appendEscape(out, "\\u00", static_cast<unsigned>(decoded.character));
    } else {
      out.append(text.substr(0, decoded.length));
    }
    text.remove_prefix(decoded.length);
  }
  return out;
}

}  // namespace base
