#pragma once

// The facade through which commands ask the user.

#include <string>
#include <string_view>

#include "app/Lib/Question/MaskedEntry.hpp"

namespace app::Lib {

using Question::MaskedAnswer;

struct Ask {
  // A yes/no question; the text carries its own default and choices. Never fails: an empty or
  // unreadable answer is the default, an invalid one is asked again.
  static bool ConfirmationQuestion(std::string_view question, bool defaultAnswer);
  // The account: echoed while typed, then shown masked. No text when Ctrl-C cancelled the
  // entry or standard input is not a terminal; the answer says which.
  static MaskedAnswer PhoneNumber(std::string_view question, std::string_view defaultText);
  // The password: one star per character. Ends as PhoneNumber does.
  static MaskedAnswer Password(std::string_view question, std::string_view defaultText);
};

}  // namespace app::Lib
