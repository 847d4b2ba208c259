/*
 * Passes each kind of question straight to the class that implements it. Defaults and results go
 * through unchanged, so a change to how a question behaves belongs in those classes and not here.
 */
#include "app/Lib/Ask.hpp"

#include "app/Lib/Question/ConfirmationQuestion.hpp"
#include "app/Lib/Question/Password.hpp"
#include "app/Lib/Question/PhoneNumber.hpp"

namespace app::Lib {

bool Ask::ConfirmationQuestion(std::string_view question, bool defaultAnswer) {
  return Question::ConfirmationQuestion::Execute(question, defaultAnswer);
}

MaskedAnswer Ask::PhoneNumber(std::string_view question, std::string_view defaultText) {
  return Question::PhoneNumber::Execute(question, defaultText);
}

MaskedAnswer Ask::Password(std::string_view question, std::string_view defaultText) {
  return Question::Password::Execute(question, defaultText);
}

}  // namespace app::Lib
