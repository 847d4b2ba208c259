/*
 * Decodes and encodes UTF-8 one character at a time. DecodeUtf8 gets the rules for a sequence from
 * its first byte through leadByte, then checks and folds in the bytes that follow. The functions
 * that walk a text call it with atEnd set and advance by the length it returns, which is at least
 * 1, so their loops end. Encoding goes through AppendUtf8, which only appends and so can build up
 * a text piece by piece.
 */
#include "base/Utf8.hpp"

namespace base {
namespace {

struct LeadByte {
  std::size_t length;        // 0: the byte cannot start a sequence
  unsigned char secondLow;   // the second byte's range is narrower after some lead bytes,
  unsigned char secondHigh;  // which excludes overlong forms, surrogates and values
  char32_t bits;             // beyond U+10FFFF
};

LeadByte leadByte(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) {
    return {2, 0x80, 0xBF, b & 0x1Fu};
  }
  if (b == 0xE0) {
    return {3, 0xA0, 0xBF, b & 0x0Fu};
  }
  // ED also lies in the range E1 to EF, so it must be tested before it. Its second byte stops at
  // 9F because ED A0 would begin the surrogates at U+D800.
  if (b == 0xED) {
    return {3, 0x80, 0x9F, b & 0x0Fu};
  }
  if (b >= 0xE1 && b <= 0xEF) {
    return {3, 0x80, 0xBF, b & 0x0Fu};
  }
  if (b == 0xF0) {
    return {4, 0x90, 0xBF, b & 0x07u};
  }
  if (b == 0xF4) {
    return {4, 0x80, 0x8F, b & 0x07u};
  }
  if (b >= 0xF1 && b <= 0xF3) {
    return {4, 0x80, 0xBF, b & 0x07u};
  }
  // Left over are the continuation bytes 80 to BF, C0 and C1, which could only start overlong
  // forms, and F5 to FF.
  return {0, 0, 0, 0};
}

constexpr DecodedCharacter kInvalidByte{kReplacementCharacter, 1};

}  // namespace

std::optional<DecodedCharacter> DecodeUtf8(std::string_view bytes, bool atEnd) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first < 0x80) {
    return DecodedCharacter{first, 1};
  }
  const LeadByte lead = leadByte(first);
  if (lead.length == 0) {
    return kInvalidByte;
  }
  char32_t character = lead.bits;
  for (std::size_t i = 1; i < lead.length; ++i) {
    // The bytes before this one have passed their checks, so a wrong byte is reported at once and
    // more input is asked for only when it could complete the character.
    if (i >= bytes.size()) {
      if (atEnd) {
        return kInvalidByte;
      }
      return std::nullopt;
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    const unsigned char low = i == 1 ? lead.secondLow : 0x80;
    const unsigned char high = i == 1 ? lead.secondHigh : 0xBF;
    if (b < low || b > high) {
      return kInvalidByte;
    }
    // Each byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
    character = (character << 6) | (b & 0x3Fu);
  }
  return DecodedCharacter{character, lead.length};
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    c = kReplacementCharacter;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives C3 (0xC0 | 3) and A9 (0x80 | 0x29).
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t Utf8PrefixLength(std::string_view bytes, std::size_t limit) {
  std::size_t length = 0;
  while (length < bytes.size()) {
    // With atEnd there is always an answer.
    const std::size_t next = DecodeUtf8(bytes.substr(length), true)->length;
    // A character that would cross the limit is left out whole: two three-byte characters with
    // limit 4 give 3.
    if (length + next > limit) {
      break;
    }
    length += next;
  }
  return length;
}

std::string Abridge(std::string_view text, std::size_t limit, std::size_t leftOut) {
  const std::size_t shown = Utf8PrefixLength(text, limit);
  const std::size_t rest = text.size() - shown + leftOut;
  std::string out(text.substr(0, shown));
  // The note comes on top of limit. Ten ASCII letters with limit 4 and leftOut 5 show four letters
  // and count 6 + 5 = 11 bytes.
  if (rest != 0) {
    out += " ... (" + std::to_string(rest) + (rest == 1 ? " more byte" : " more bytes") +
           " not shown)";
  }
  return out;
}

std::u32string DecodeAllUtf8(std::string_view bytes) {
  std::u32string characters;
  while (!bytes.empty()) {
    // With atEnd there is always an answer.
    const DecodedCharacter decoded = *DecodeUtf8(bytes, true);
    characters += decoded.character;
    bytes.remove_prefix(decoded.length);
  }
  return characters;
}

std::string EncodeUtf8(std::u32string_view characters) {
  std::string out;
  // Room for the longest form at once: a growing text would leave copies of a password in the
  // storage it gives up.
  out.reserve(4 * characters.size());
  for (char32_t c : characters) {
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace base
