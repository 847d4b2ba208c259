#include "base/ControlCharacters.hpp"

#include <algorithm>
#include <iterator>

#include "base/Utf8.hpp"

namespace base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct CharacterRange {
  char32_t first;
  char32_t last;
};

// Unicode 15.0's format characters (general category Cf), as UnicodeData.txt lists them: soft
// hyphen, Arabic and Syriac marks, the zero-width characters, the bidirectional embeddings,
// overrides and isolates, the byte order mark, interlinear annotation, Egyptian hieroglyph
// format controls, musical symbol beams and the tag characters. Each shows nothing itself and
// may change how the characters around it appear.
constexpr CharacterRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Unicode 15.0's default ignorable code points (property Default_Ignorable_Code_Point), as
// DerivedCoreProperties.txt lists them, neighbouring ranges joined: besides format characters
// of the table above, the combining grapheme joiner, the Hangul fillers, the Khmer inherent
// vowels, the Mongolian and the other variation selectors, and the unassigned code points
// kept for more of them. A terminal shows nothing for each, or nothing more than a blank.
constexpr CharacterRange kDefaultIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;

template <std::size_t N>
bool isIn(const CharacterRange (&ranges)[N], char32_t character) {
  // The first range whose last character is not below the one asked about.
  const auto* range =
      std::lower_bound(std::begin(ranges), std::end(ranges), character,
                       [](const CharacterRange& r, char32_t c) { return r.last < c; });
  return range != std::end(ranges) && range->first <= character;
}

void appendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

bool isShownAsIs(unsigned char byte, bool keepLines) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || (keepLines && byte == '\n');
}

// The characters shown as "\u" or "\U" escapes.
bool isEscapedCharacter(char32_t character) {
  return (character >= 0x80 && character <= 0x9F) || character == kLineSeparator ||
         character == kParagraphSeparator || isIn(kFormatCharacters, character) ||
         isIn(kDefaultIgnorable, character);
}

std::string escape(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t plain = 0;
    while (plain < text.size() && isShownAsIs(static_cast<unsigned char>(text[plain]), keepLines)) {
      ++plain;
    }
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) {
      break;
    }
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {  // a C0 control or DEL
      if (!keepLines && byte == '\n') {
        out += "\\n";
      } else if (!keepLines && byte == '\r') {
        out += "\\r";
      } else {
        appendHex(out, "\\x", byte, 2);
      }
      text.remove_prefix(1);
      continue;
    }
    // With atEnd there is always an answer.
    const DecodedCharacter decoded = *DecodeUtf8(text, /*atEnd=*/true);
    const auto character = static_cast<unsigned>(decoded.character);
    if (IsInvalidByte(decoded)) {
      appendHex(out, "\\x", byte, 2);
    } else if (!isEscapedCharacter(decoded.character)) {
      out.append(text.substr(0, decoded.length));
    } else if (character <= 0xFFFF) {
      appendHex(out, "\\u", character, 4);
    } else {
      appendHex(out, "\\U", character, 8);
    }
    text.remove_prefix(decoded.length);
  }
  return out;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) { return escape(text, false); }

std::string EscapeControlCharactersKeepingLines(std::string_view text) {
  return escape(text, true);
}

}  // namespace base
