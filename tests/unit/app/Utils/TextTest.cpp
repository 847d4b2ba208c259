/*
 * Checks trimming and splitting on UTF-8 text, where white space includes multi-byte characters
 * such as U+00A0 and U+3000 besides the ASCII blanks.
 */
#include "app/Utils/Text.hpp"

#include <gtest/gtest.h>

namespace app::Utils {
namespace {

TEST(TextTest, TrimSpace) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u2003x\u3000\u0085", "x"},
      {"\xe2\x80x", "\xe2\x80x"},  // a broken sequence is not white space
      {"x\xa0", "x\xa0"},
      {"\ufeffx", "\ufeffx"},  // a byte order mark is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrimSpace(c.text), c.trimmed);
  }
}

TEST(TextTest, SplitFields) {
  struct Case {
    std::string text;
    // The expected views point into string literals, which outlive the table, so they stay valid
    // for the comparison.
    std::vector<std::string_view> fields;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"  a \t b\n\nc  ", {"a", "b", "c"}},
      {"a\u00a0b", {"a", "b"}},
      {"é中 😀", {"é中", "😀"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitFields(c.text), c.fields);
  }
}

}  // namespace
}  // namespace app::Utils
