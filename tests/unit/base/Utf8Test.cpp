/*
 * Checks decoding, encoding and shortening of UTF-8 text. DecodeUtf8 takes one character off the
 * front and can ask for more bytes, while DecodeAllUtf8 treats its text as complete; both turn an
 * invalid byte into one U+FFFD. Utf8PrefixLength finds a cut within a byte limit that splits no
 * valid character, and Abridge shows text cut that way with a count of the bytes left out.
 */
#include "base/Utf8.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8Test, DecodesTheFrontCharacter) {
  struct Case {
    const char* name;
    std::string bytes;
    // Decides what an unfinished sequence means. \xE6\xB5 gives no value while more may come; at
    // the end it gives U+FFFD with length 1, so \xB5 is left for the next call.
    bool atEnd;
    bool complete;  // false: more bytes are wanted
    // Compared only when a character is expected; the zeros in the incomplete cases are fillers.
    char32_t character;
    std::size_t length;
  };
  const Case cases[] = {
      {"ASCII", "y\n", false, true, U'y', 1},
      {"NUL is a character", std::string("\0x", 2), false, true, 0, 1},
      {"two bytes", "\xC2\xA0rest", false, true, 0xA0, 2},
      {"three bytes", "测", false, true, 0x6D4B, 3},
      {"four bytes", "\xF0\x9F\x98\x80", false, true, 0x1F600, 4},
      {"largest scalar value", "\xF4\x8F\xBF\xBF", false, true, 0x10FFFF, 4},
      {"a prefix waits for more", "\xE6\xB5", false, false, 0, 0},
      {"a lead byte alone waits for more", "\xF0", false, false, 0, 0},
      {"a prefix at the end is one invalid byte", "\xE6\xB5", true, true, 0xFFFD, 1},
      {"a stray continuation byte", "\x80y", false, true, 0xFFFD, 1},
      {"C0 and C1 start only overlong forms", "\xC1\xBF", false, true, 0xFFFD, 1},
      {"F5 and above start nothing", "\xF5\x80\x80\x80", false, true, 0xFFFD, 1},
      {"FF", "\xFF", false, true, 0xFFFD, 1},
      {"overlong three bytes", "\xE0\x80\xAF", false, true, 0xFFFD, 1},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false, true, 0xFFFD, 1},
      {"a surrogate", "\xED\xA0\x80", false, true, 0xFFFD, 1},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, true, 0xFFFD, 1},
      {"a sequence cut by ASCII is known invalid at once", "\xE6y", false, true, 0xFFFD, 1},
      {"the third byte is checked too", "\xE6\xB5y", false, true, 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DecodedCharacter> decoded = DecodeUtf8(c.bytes, c.atEnd);
    ASSERT_EQ(decoded.has_value(), c.complete);
    if (decoded) {
      EXPECT_EQ(decoded->character, c.character);
      EXPECT_EQ(decoded->length, c.length);
    }
  }
}

TEST(Utf8Test, EachInvalidByteIsOneReplacementCharacter) {
  // \xE6 and \xB5 begin a character that "b" breaks off, so each becomes a U+FFFD of its own. The
  // literal is split there because "b" would otherwise be read as part of the hex escape.
  EXPECT_EQ(DecodeAllUtf8("a\xE6\xB5"
                          "b\xFF测"),
            U"a\uFFFD\uFFFDb\uFFFD测");
  EXPECT_EQ(DecodeAllUtf8("\xE6\xB5"), U"\uFFFD\uFFFD");
  EXPECT_EQ(DecodeAllUtf8(""), U"");
}

TEST(Utf8Test, EncodesCharacters) {
  EXPECT_EQ(EncodeUtf8(U"a\u00A0测\U0001F600"), "a\xC2\xA0测\xF0\x9F\x98\x80");
  EXPECT_EQ(EncodeUtf8(U"\uFFFD"), "\xEF\xBF\xBD");
  // Not scalar values: written as U+FFFD rather than as bytes no decoder accepts.
  EXPECT_EQ(EncodeUtf8(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Test, PrefixLengthEndsBeforeACharacterThatDoesNotFit) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::size_t length;
  };
  // In "ab\xE4\xB8\xAD" the last character takes bytes 2 to 4, so a limit of 4 falls inside it and
  // the prefix ends at 2. In "a\xE4\xB8" the sequence is unfinished, its bytes count singly, and a
  // limit of 2 may fall between them.
  const Case cases[] = {
      {"shorter than the limit", "abc", 10, 3},
      {"ASCII at the limit", "abcdef", 4, 4},
      {"a character that fits exactly", "a\xE4\xB8\xAD", 4, 4},
      {"a character cut by the limit", "ab\xE4\xB8\xAD", 4, 2},
      {"a four-byte character cut", "\xF0\x9F\x98\x80x", 3, 0},
      {"invalid bytes are characters of their own", "ab\xFF\x80\x80", 4, 4},
      {"a sequence cut short in the text", "a\xE4\xB8", 2, 2},
      {"zero", "abc", 0, 0},
      {"empty", "", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8PrefixLength(c.text, c.limit), c.length);
  }
}

TEST(Utf8Test, AbridgeSaysHowMuchIsLeftOut) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    // Bytes dropped before the call, added to those cut here: "abcd" with limit 3 loses one, and
    // with 1 left out before, the note says 2.
    std::size_t leftOut;
    std::string shown;
  };
  // The limit holds for the text kept, not for the note, so a shortened result can be longer than
  // its input. The note also appears when nothing is cut but something was left out before.
  const Case cases[] = {
      {"within the limit", "abc", 3, 0, "abc"},
      {"one byte more", "abcd", 3, 0, "abc ... (1 more byte not shown)"},
      {"cut before a character", "ab\xE4\xB8\xAD", 4, 0, "ab ... (3 more bytes not shown)"},
      {"left out before", "abc", 3, 5, "abc ... (5 more bytes not shown)"},
      {"cut and left out before", "abcd", 3, 1, "abc ... (2 more bytes not shown)"},
      {"empty", "", 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Abridge(c.text, c.limit, c.leftOut), c.shown);
  }
}

}  // namespace
}  // namespace base
