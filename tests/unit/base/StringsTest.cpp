/*
 * Checks that SplitAt keeps empty pieces and Join puts separators only between pieces.
 */
#include "base/Strings.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(StringsTest, SplitKeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(SplitAt("a\nb\n", '\n'), (Pieces{"a", "b", ""}));
  // One piece more than there are separators, so empty text is one empty piece.
  EXPECT_EQ(SplitAt("", ':'), (Pieces{""}));
  EXPECT_EQ(SplitAt("::x", ':'), (Pieces{"", "", "x"}));
}

TEST(StringsTest, JoinPutsTheSeparatorBetween) {
  EXPECT_EQ(Join({"a", "b", "c"}, " "), "a b c");
  EXPECT_EQ(Join({"x"}, "/"), "x");
  EXPECT_EQ(Join({}, "/"), "");
}

}  // namespace
}  // namespace base
