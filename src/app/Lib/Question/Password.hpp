#pragma once

#include <string>
#include <string_view>

namespace app::Lib::Question {

struct Password {
  static std::string Execute(std::string_view question, std::string_view defaultAnswer);
};

}  // namespace app::Lib::Question
