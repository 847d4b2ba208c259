#pragma once

// The facade through which commands ask the user.

#include <string>
#include <string_view>

namespace app::Lib {

struct Ask {
  // A yes/no question; the text carries its own default and choices. Never fails: an empty or
  // unreadable answer is the default, an invalid one is asked again.
  static bool ConfirmationQuestion(std::string_view question, bool defaultAnswer);
  // The account: echoed while typed, then shown masked. Ends the process with status 0 on
  // Ctrl-C, and with status 1 when standard input is not a terminal.
  static std::string PhoneNumber(std::string_view question, std::string_view defaultText);
  // The password: one star per character. Ends the process as PhoneNumber does.
  static std::string Password(std::string_view question, std::string_view defaultText);
};

}  // namespace app::Lib
