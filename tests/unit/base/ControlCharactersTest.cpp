/*
 * Checks the two escaping functions against hand-written tables of byte strings and then against
 * the Unicode data files that Debian installs. The tables fix the exact spelling of escapes and
 * the treatment of malformed UTF-8. The later tests walk the data files, turn each chosen code
 * point into UTF-8 and compare the result with what escaped() builds on its own.
 * defaultIgnorable() supplies the ranges for both of those tests: one expects every code point in
 * them escaped, the other uses them to leave out characters whose category alone would suggest
 * that they stay.
 */
#include "base/ControlCharacters.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/Strings.hpp"
#include "base/Utf8.hpp"
#include "base/WhiteSpace.hpp"

namespace base {
namespace {

TEST(ControlCharactersTest, EscapeControlCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "https://docker.quelm.example", "https://docker.quelm.example"},
      {"Chinese", "配置文件路径：中文", "配置文件路径：中文"},
      {"tab stays", "a\tb", "a\tb"},
      {"line feeds are escaped",
       "401\n\xe8\xb4\xa6\xe5\x8f\xb7\xe9\x85\x8d\xe7\xbd\xae\xe6\x88\x90\xe5\x8a\x9f\n",
       "401\\n\xe8\xb4\xa6\xe5\x8f\xb7\xe9\x85\x8d\xe7\xbd\xae\xe6\x88\x90\xe5\x8a\x9f\\n"},
      {"carriage return and line feed", "a\r\nb", "a\\r\\nb"},
      {"a backslash stays", "C:\\x1b", "C:\\x1b"},
      {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"carriage return", "a\rb", "a\\rb"},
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
      {"Hangul choseong and jungseong fillers", "a\xe1\x85\x9f\xe1\x85\xa0z", "a\\u115f\\u1160z"},
      {"Hangul filler and its half-width form", "\xe3\x85\xa4\xef\xbe\xa0", "\\u3164\\uffa0"},
      {"combining grapheme joiner",
       "a\xcd\x8f"
       "b",
       "a\\u034fb"},
      {"emoji variation selector", "\xe2\x9d\xa4\xef\xb8\x8f", "\xe2\x9d\xa4\\ufe0f"},
      {"a supplementary variation selector", "\xe8\xbe\xbb\xf3\xa0\x84\x80",
       "\xe8\xbe\xbb\\U000e0100"},
      {"a Hangul syllable stays", "\xed\x95\x9c\xea\xb8\x80", "\xed\x95\x9c\xea\xb8\x80"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlCharacters(c.text), c.shown);
  }
}

// A program's output shown as a block keeps its lines; all else is escaped as in a line.
TEST(ControlCharactersTest, EscapeControlCharactersKeepingLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // A carriage return is spelled \x0d in this form but \r in the single-line form, even right
  // before a line feed that stays.
  const Case cases[] = {
      {"lines and tabs stay", "Server:\n Containers: 3\n\tx\n", "Server:\n Containers: 3\n\tx\n"},
      {"carriage return", "a\r\nb", "a\\x0d\nb"},
      {"escape sequence", "\x1b[2Jx", "\\x1b[2Jx"},
      {"invisible characters", "\xe3\x85\xa4\xe2\x80\xae", "\\u3164\\u202e"},
      {"Chinese", "\xe4\xb8\xad\xe6\x96\x87\n", "\xe4\xb8\xad\xe6\x96\x87\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlCharactersKeepingLines(c.text), c.shown);
  }
}

std::string escaped(char32_t character) {
  std::ostringstream expected;
  // The width holds only for the next item written, so it comes after the prefix and right before
  // the number. The cast makes the stream write a number, as char32_t is a character type.
  expected << (character <= 0xFFFF ? "\\u" : "\\U") << std::hex
           << std::setw(character <= 0xFFFF ? 4 : 8) << std::setfill('0')
           << static_cast<unsigned long>(character);
  return expected.str();
}

// The default ignorable code points of Debian's copy of the Unicode character database
// (package unicode-data), a range "FIRST..LAST" or one code point a line.
std::vector<std::pair<char32_t, char32_t>> defaultIgnorable() {
  // A file that cannot be opened gives no lines, so the result is then empty rather than an error.
  std::ifstream file("/usr/share/unicode/DerivedCoreProperties.txt");
  std::vector<std::pair<char32_t, char32_t>> ranges;
  for (std::string line; std::getline(file, line);) {
    // Without a '#', find gives npos and the whole line is kept. A line that is only a comment
    // leaves no ';' to split at and is dropped by the field count below.
    const std::string data = line.substr(0, line.find('#'));
    // The fields are views into data, which therefore has to stay alive and unchanged while they
    // are read.
    const std::vector<std::string_view> fields = SplitAt(data, ';');
    if (fields.size() != 2 || TrimSpace(fields[1]) != "Default_Ignorable_Code_Point") {
      continue;
    }
    const std::string codes(TrimSpace(fields[0]));
    const std::size_t dots = codes.find("..");
    // For "115F..1160" dots is 4, so first is read from "115F" and last from what follows the two
    // dots. For a single code point dots is npos, substr takes the whole string, and last equals
    // first.
    const auto first = static_cast<char32_t>(std::stoul(codes.substr(0, dots), nullptr, 16));
    const auto last = dots == std::string::npos
                          ? first
                          : static_cast<char32_t>(std::stoul(codes.substr(dots + 2), nullptr, 16));
    ranges.emplace_back(first, last);
  }
  return ranges;
}

// Both ends of a range belong to it, as in the data file.
bool isDefaultIgnorable(const std::vector<std::pair<char32_t, char32_t>>& ranges, char32_t c) {
  for (const auto& [first, last] : ranges) {
    if (first <= c && c <= last) return true;
  }
  return false;
}

// Every default ignorable code point, assigned or not, is escaped, in both forms.
TEST(ControlCharactersTest, DefaultIgnorableCodePointsAreThoseOfTheUnicodeData) {
  const std::vector<std::pair<char32_t, char32_t>> ranges = defaultIgnorable();
  ASSERT_FALSE(ranges.empty()) << "the unicode-data package is not installed";
  int count = 0;
  for (const auto& [first, last] : ranges) {
    // The end is included. The loop ends because code points stop at 0x10FFFF, far below the
    // largest char32_t, so the increment cannot wrap.
    for (char32_t character = first; character <= last; ++character) {
      ++count;
      std::string text;
      AppendUtf8(text, character);
      SCOPED_TRACE(static_cast<unsigned long>(character));
      EXPECT_EQ(EscapeControlCharacters(text), escaped(character));
      EXPECT_EQ(EscapeControlCharactersKeepingLines(text), escaped(character));
    }
  }
  // Guards against a parse that finds only a few of the ranges and so passes after checking next
  // to nothing.
  EXPECT_GT(count, 4000);
}

// Every character that Debian's copy of the Unicode character database (package unicode-data)
// puts in category Cf is escaped, and every other assigned character of the categories that
// show something (letters, marks, numbers, punctuation, symbols, spaces) stays.
TEST(ControlCharactersTest, FormatCharactersAreThoseOfTheUnicodeData) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  ASSERT_TRUE(data) << "the unicode-data package is not installed";
  const std::vector<std::pair<char32_t, char32_t>> ignorable = defaultIgnorable();
  std::string line;
  int formats = 0;
  while (std::getline(data, line)) {
    const std::vector<std::string_view> fields = SplitAt(line, ';');
    // Fields 0 and 2 are read below, so a shorter line has to end the test here.
    ASSERT_GE(fields.size(), 3U) << line;
    const auto character = static_cast<char32_t>(std::stoul(std::string(fields[0]), nullptr, 16));
    const std::string_view category = fields[2];
    // Of the categories that start with C, only Cf goes on. Line and paragraph separators (Zl, Zp)
    // are left out too: they are escaped although they are not Cf, as the first table shows.
    if (category[0] == 'C' || category == "Zl" || category == "Zp") {
      if (category != "Cf") continue;  // controls, surrogates and private use are told apart
    }
    // Surrogates have no valid UTF-8 form, so there is no text to compare.
    if (character >= 0xD800 && character <= 0xDFFF) continue;
    std::string text;
    AppendUtf8(text, character);
    SCOPED_TRACE(line);
    if (category == "Cf") {
      ++formats;
      EXPECT_EQ(EscapeControlCharacters(text), escaped(character));
    } else if (character > 0x9F && !isDefaultIgnorable(ignorable, character)) {
      EXPECT_EQ(EscapeControlCharacters(text), text);
    }
  }
  // Fails if the category column was misread, in which case few or no Cf rows would have been
  // compared. The file gives large blocks such as the CJK ideographs only by their first and last
  // rows, so the code points between those are not visited here.
  EXPECT_GT(formats, 150);
}

}  // namespace
}  // namespace base
