/*
 * Checks how an account is masked for display, which value an empty entry yields, and how a
 * printed line ends.
 */
#include "app/Lib/Question/PhoneNumber.hpp"

#include <gtest/gtest.h>

#include "base/Utf8.hpp"

namespace app::Lib::Question {
namespace {

TEST(PhoneNumberTest, MaskPhoneNumber) {
  struct Case {
    std::string entry;
    std::string masked;
  };
  // The length decides the shape. Up to 3 characters become stars, 4 to 7 keep the first three,
  // and from 8 on the last four stay as well: 1234567 gives 123****, 12345678 gives 123*5678.
  const Case cases[] = {
      {"", ""},
      {"1", "*"},
      {"123", "***"},
      {"1234", "123*"},
      {"1234567", "123****"},
      {"12345678", "123*5678"},
      {"13812345678", "138****5678"},
      {"user@example.org", "use*********.org"},
      // Characters, not bytes.
      {"测试账号", "测试账*"},
      {"测试", "**"},
      {"账号测试一二三四五", "账号测**二三四五"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(PhoneNumber::maskPhoneNumber(base::DecodeAllUtf8(c.entry)), c.masked);
  }
}

TEST(PhoneNumberTest, ValidateInputFallsBackToTheDefault) {
  EXPECT_EQ(PhoneNumber::validateInput("138", "d"), "138");
  EXPECT_EQ(PhoneNumber::validateInput("", "d"), "d");
  EXPECT_EQ(PhoneNumber::validateInput("", ""), "");
}

TEST(PhoneNumberTest, PrintlnEndsWithCarriageReturnAndLineFeed) {
  // The x shows that println appends to the text it is given.
  std::string screen = "x";
  PhoneNumber::println(screen, "note");
  EXPECT_EQ(screen, "xnote\r\n");
}

}  // namespace
}  // namespace app::Lib::Question
