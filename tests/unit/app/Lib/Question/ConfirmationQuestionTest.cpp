/*
 * Checks how a raw answer becomes yes, no or undecided: a single ASCII y or n in either case
 * decides, and an empty answer takes the default.
 */
#include "app/Lib/Question/ConfirmationQuestion.hpp"

#include <gtest/gtest.h>

namespace app::Lib::Question {
namespace {

TEST(ConfirmationQuestionTest, Decide) {
  struct Case {
    std::string raw;
    bool defaultAnswer;
    // nullopt marks a text that is no answer. "yes" with default true must give nullopt as well,
    // which shows that such texts don't fall back to the default.
    std::optional<bool> answer;
  };
  const Case cases[] = {
      {"", false, false},
      {"", true, true},
      {"y", false, true},
      {"Y", false, true},
      {"n", true, false},
      {"N", true, false},
      {"yes", true, std::nullopt},
      {"no", false, std::nullopt},
      {"1", true, std::nullopt},
      {"yy", true, std::nullopt},
      {"\xEF\xBD\x99", true, std::nullopt},  // the full-width y
      {"\xEF\xBF\xBD", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(ConfirmationQuestion::decide(c.raw, c.defaultAnswer), c.answer);
  }
}

}  // namespace
}  // namespace app::Lib::Question
