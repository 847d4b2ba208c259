/*
 * Checks three ways of making arbitrary text fit for a message. Quote puts the whole text in
 * double quotes, QuoteCharacter puts only the first character in single quotes, and BackquoteList
 * joins words in brackets. Printable UTF-8 passes unchanged, while control and invisible
 * characters and bytes that are not UTF-8 are written as escapes.
 */
#include "cli/Quote.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(QuoteTest, Quote) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"conf", "\"conf\""},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"it's", "\"it's\""},
      {"\t\n\r\a\b\f\v", "\"\\t\\n\\r\\a\\b\\f\\v\""},
      {std::string("\0\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
      {"检查", "\"检查\""},
      {"é", "\"é\""},
      {"\xc2\x85", "\"\\u0085\""},              // a C1 control
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space
      {"\xe2\x80\x8b", "\"\\u200b\""},          // zero-width space
      {"\xef\xbb\xbf", "\"\\ufeff\""},          // byte order mark
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},  // private use
      {"\xff", "\"\\xff\""},                    // no UTF-8
      {"\xe6\xa3", "\"\\xe6\\xa3\""},           // cut short
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Quote(c.text), c.expected);
  }
}

TEST(QuoteTest, QuoteCharacter) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The first character is taken, not the first byte, so "é=1" gives a whole 'é'. Only the
  // enclosing kind of quote is escaped.
  const Case cases[] = {
      {"x", "'x'"},    {"xh", "'x'"},  {"'", "'\\''"},      {"\"", "'\"'"},      {"\\", "'\\\\'"},
      {"\t", "'\\t'"}, {"é=1", "'é'"}, {"\xff", "'\\xff'"}, {"\x01", "'\\x01'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuoteCharacter(c.text), c.expected);
  }
}

TEST(QuoteTest, BackquoteList) {
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  // The choice is made word by word: a line break puts "a\nb" in double quotes while "c" beside it
  // keeps backquotes. A tab is allowed to stand as it is.
  const Case cases[] = {
      {{"foo"}, "[`foo`]"},
      {{"foo", "bar"}, "[`foo` `bar`]"},
      {{}, "[]"},
      {{""}, "[``]"},
      {{"a b", "检查", "a\tb"}, "[`a b` `检查` `a\tb`]"},
      // What cannot stand between backquotes is quoted instead.
      {{"a`b"}, "[\"a`b\"]"},
      {{"a\nb", "c"}, "[\"a\\nb\" `c`]"},
      {{"\xff"}, "[\"\\xff\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(BackquoteList(c.words), c.expected);
  }
}

}  // namespace
}  // namespace cli
