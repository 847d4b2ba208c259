#include "app/Lib/Ask.hpp"

#include "app/Lib/Question/ConfirmationQuestion.hpp"
#include "app/Lib/Question/Password.hpp"
#include "app/Lib/Question/PhoneNumber.hpp"

namespace app::Lib {

bool Ask::ConfirmationQuestion(std::string_view question, bool defaultAnswer) {
  return Question::ConfirmationQuestion::Execute(question, defaultAnswer);
}

std::string Ask::PhoneNumber(std::string_view question, std::string_view defaultText) {
  return Question::PhoneNumber::Execute(question, defaultText);
}

std::string Ask::Password(std::string_view question, std::string_view defaultText) {
  return Question::Password::Execute(question, defaultText);
}

}  // namespace app::Lib
