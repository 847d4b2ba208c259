#include "base/ControlCharacters.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "base/Strings.hpp"
#include "base/Utf8.hpp"

namespace base {
namespace {

TEST(ControlCharactersTest, EscapeControlCharacters) {
  struct Case {
    const char* name;
    // A std::string, so that the text can hold a NUL: that case passes its length of 3, since a
    // plain literal would end at the "a".
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "https://docker.quelm.example", "https://docker.quelm.example"},
      {"Chinese", "配置文件路径：中文", "配置文件路径：中文"},
      {"tab and line feed stay", "a\tb\nc\n", "a\tb\nc\n"},
      {"a backslash stays", "C:\\x1b", "C:\\x1b"},
      {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"carriage return", "a\rb", "a\\x0db"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"backspace, vertical tab, form feed", "\b\v\f", "\\x08\\x0b\\x0c"},
      {"unit separator", "\x1f", "\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 controls",
       "\xc2\x80\xc2\x9b"
       "31m\xc2\x9f",
       "\\u0080\\u009b31m\\u009f"},
      {"the first character after C1", "\xc2\xa0", "\xc2\xa0"},
      {"a byte that starts nothing", "a\xff", "a\\xff"},
      {"a lone continuation byte", "\x9b", "\\x9b"},
      {"a sequence cut short", "\xe4\xb8", "\\xe4\\xb8"},
      {"a sequence broken by ASCII", "\xc3(", "\\xc3("},
      {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a replacement character written out", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"no-break space stays",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"right-to-left override", "abc\xe2\x80\xaegpj.exe", "abc\\u202egpj.exe"},
      {"isolates", "\xe2\x81\xa6x\xe2\x81\xa7y\xe2\x81\xa8z\xe2\x81\xa9",
       "\\u2066x\\u2067y\\u2068z\\u2069"},
      {"zero-width space and joiner",
       "a\xe2\x80\x8b"
       "b\xe2\x80\x8d"
       "c",
       "a\\u200bb\\u200dc"},
      {"byte order mark", "\xef\xbb\xbf{}", "\\ufeff{}"},
      {"Arabic letter mark", "\xd8\x9c", "\\u061c"},
      {"soft hyphen", "ad\xc2\xadmin", "ad\\u00admin"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       "a\\u2028b\\u2029c"},
      {"a tag character", "\xf3\xa0\x80\x81x", "\\U000e0001x"},
      {"the characters beside the overrides stay", "\xe2\x80\xa7\xe2\x80\xaf",
       "\xe2\x80\xa7\xe2\x80\xaf"},
      {"Chinese punctuation and full-width forms stay", "\xe3\x80\x82\xef\xbc\x9a",
       "\xe3\x80\x82\xef\xbc\x9a"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlCharacters(c.text), c.shown);
  }
}

// Every character that Debian's copy of the Unicode character database (package unicode-data)
// puts in category Cf is escaped, and every other assigned character of the categories that
// show something (letters, marks, numbers, punctuation, symbols, spaces) stays.
TEST(ControlCharactersTest, FormatCharactersAreThoseOfTheUnicodeData) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  ASSERT_TRUE(data) << "the unicode-data package is not installed";
  std::string line;
  int formats = 0;
  while (std::getline(data, line)) {
    // Fields of a line are code point in hex, name, category and more. The pieces are views, so
    // they are used up before getline overwrites the line.
    const std::vector<std::string_view> fields = SplitAt(line, ';');
    ASSERT_GE(fields.size(), 3U) << line;
    const auto character = static_cast<char32_t>(std::stoul(std::string(fields[0]), nullptr, 16));
    const std::string_view category = fields[2];
    // Zl and Zp, the line and paragraph separators, are left out because they are escaped without
    // being Cf; the table above covers them.
    if (category[0] == 'C' || category == "Zl" || category == "Zp") {
      if (category != "Cf") continue;  // controls, surrogates and private use are told apart
    }
    if (character >= 0xD800 && character <= 0xDFFF) continue;
    std::string text;
    AppendUtf8(text, character);
    SCOPED_TRACE(line);
    if (category == "Cf") {
      ++formats;
      std::ostringstream expected;
      expected << (character <= 0xFFFF ? "\\u" : "\\U") << std::hex
               << std::setw(character <= 0xFFFF ? 4 : 8) << std::setfill('0')
               << static_cast<unsigned long>(character);
      EXPECT_EQ(EscapeControlCharacters(text), expected.str());
    } else if (character > 0x9F) {
      EXPECT_EQ(EscapeControlCharacters(text), text);
    }
  }
  // Without this floor, a file with no Cf lines would let the loop pass having tested no format
  // character.
  EXPECT_GT(formats, 150);
}

}  // namespace
}  // namespace base
