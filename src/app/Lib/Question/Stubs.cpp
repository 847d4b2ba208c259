// Placeholders until the terminal questions land; they take the default at once.
#include "app/Lib/Question/ConfirmationQuestion.hpp"
#include "app/Lib/Question/Password.hpp"
#include "app/Lib/Question/PhoneNumber.hpp"

namespace app::Lib::Question {

bool ConfirmationQuestion::Execute(std::string_view, bool defaultAnswer) { return defaultAnswer; }
std::string PhoneNumber::Execute(std::string_view, std::string_view d) { return std::string(d); }
std::string Password::Execute(std::string_view, std::string_view d) { return std::string(d); }

}  // namespace app::Lib::Question
