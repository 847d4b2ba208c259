#pragma once

// UTF-8 decoding for what the user types. A byte that cannot start or continue a valid
// sequence (overlong forms and surrogates included) is one character, U+FFFD, of length 1;
// the bytes after it are decoded afresh.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedCharacter {
  char32_t character;
  std::size_t length;  // bytes taken from the front, 1 to 4
};

// Whether the decoder took a byte that starts or continues no valid sequence, rather than a
// U+FFFD that stood in the text (three bytes long).
inline bool IsInvalidByte(const DecodedCharacter& decoded) {
  return decoded.character == kReplacementCharacter && decoded.length == 1;
}

// The character at the front of bytes (which must not be empty). Returns nothing when bytes
// are a proper prefix of a valid sequence and more may come; with atEnd, such a prefix is an
// invalid byte instead.
std::optional<DecodedCharacter> DecodeUtf8(std::string_view bytes, bool atEnd);

// Appends the UTF-8 form of a character; one that is not a Unicode scalar value is U+FFFD.
void AppendUtf8(std::string& out, char32_t character);

// The length of the longest start of bytes that holds whole characters only, decoded as
// above (an invalid byte is a character of its own), and is at most limit bytes long.
std::size_t Utf8PrefixLength(std::string_view bytes, std::size_t limit);

// A text cut to show: its first whole characters within limit bytes and, when that is not all
// of it or leftOut bytes were left out of it already, " ... (N more bytes not shown)" after
// them, N counting both ("byte" for one).
std::string Abridge(std::string_view text, std::size_t limit, std::size_t leftOut = 0);

// The characters of a whole text, decoded as above.
std::u32string DecodeAllUtf8(std::string_view bytes);
// The UTF-8 form of a list of characters.
std::string EncodeUtf8(std::u32string_view characters);

}  // namespace base
