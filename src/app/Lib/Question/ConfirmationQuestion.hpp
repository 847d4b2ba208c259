#pragma once

#include <string>
#include <string_view>

namespace app::Lib::Question {

struct ConfirmationQuestion {
  static bool Execute(std::string_view question, bool defaultAnswer);
};

}  // namespace app::Lib::Question
