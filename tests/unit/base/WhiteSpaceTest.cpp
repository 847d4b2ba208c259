/*
 * Pins down which code points count as white space and how trimming and splitting apply that set.
 * The first test asks about single code points; the other two pass UTF-8 bytes, so they also show
 * that a blank of several bytes is recognised whole and that broken bytes are left alone.
 */
#include "base/WhiteSpace.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(WhiteSpaceTest, TheWhiteSpaceProperty) {
  // Of the run from 0x2000 to 0x200A only both ends and one value between are sampled; the ends
  // guard against a range that is off by one.
  const char32_t blanks[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : blanks) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(IsWhiteSpace(c));
  }
  // Neighbours and look-alikes that are not in the property.
  const char32_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,
                             0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFF, U'y'};
  for (char32_t c : others) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(IsWhiteSpace(c));
  }
}

TEST(WhiteSpaceTest, TrimSpace) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // The lone byte 0xA0 after "x" stays, because U+00A0 is written C2 A0 in UTF-8; trimming byte by
  // byte would wrongly cut it.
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

TEST(WhiteSpaceTest, SplitFields) {
  struct Case {
    std::string text;
    std::vector<std::string_view> fields;
  };
  // A run of blanks separates once and never yields an empty field, so blank text gives no fields
  // at all.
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
}  // namespace base
