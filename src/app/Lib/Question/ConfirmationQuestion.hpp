#pragma once

// The yes/no question. Reads one word from standard input, a byte at a time, so that whatever
// the answer's line leaves unread is what the next reader sees.

#include <optional>
#include <string>
#include <string_view>

namespace app::Lib::Question {

struct ConfirmationQuestion {
  // Printed in place of the question after an invalid answer.
  static constexpr std::string_view kReaskText = "\n<warn>无效输入，请重新输入 (y/n): </>";

  // Prints the question (tagged form, no line end) and returns the answer. Never fails.
  static bool Execute(std::string_view question, bool defaultAnswer);
  // One raw answer from standard input (see ReadWord); empty at the end of input or on failure.
  static std::string readInput();
  // The answer to raw; an invalid raw answer asks again with kReaskText until one is valid.
  static bool validateInput(std::string_view raw, bool defaultAnswer);
  // The answer to raw when it is empty, y or n in either case; nothing when it is invalid.
  static std::optional<bool> decide(std::string_view raw, bool defaultAnswer);
};

}  // namespace app::Lib::Question
