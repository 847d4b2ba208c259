#include "base/ControlCharacters.hpp"

#include <gtest/gtest.h>

#include <string>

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
      {"line separator", "\xe2\x80\xa8", "\xe2\x80\xa8"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlCharacters(c.text), c.shown);
  }
}

}  // namespace
}  // namespace base
