#include "base/Ascii.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(AsciiTest, LowersOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Config:MIRROR"), "config:mirror");
  EXPECT_EQ(AsciiLower("ÀB\xC3\x89"), "Àb\xC3\x89");  // bytes beyond ASCII stay as they are
  EXPECT_EQ(LowerFirstLetter("Permission denied"), "permission denied");
  EXPECT_EQ(LowerFirstLetter(""), "");
  EXPECT_EQ(LowerFirstLetter("éA"), "éA");
}

}  // namespace
}  // namespace base
