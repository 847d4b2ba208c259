#include "app/Lib/Question/Password.hpp"

#include "app/Lib/Output.hpp"
#include "base/Wipe.hpp"

namespace app::Lib::Question {
namespace {

void echoStar(std::string& screen, char32_t) { screen += '*'; }

// Output processing is still off, so this only moves the cursor down a row; the empty line of
// validateInput then starts the next row at its beginning.
void moveDown(std::string& screen, const std::u32string&) { screen += '\n'; }

}  // namespace

const EntryKind Password::kind{echoStar, moveDown};

MaskedAnswer Password::Execute(std::string_view question, std::string_view defaultAnswer) {
  printTagged(question);
  base::Result<std::optional<std::string>> entered = readInput();
  if (!entered) {
    printFormat(styles::error, "\n%s^C\n", entered.error());
    return {MaskedAnswer::Ending::Unreadable, ""};
  }
  if (!entered.value()) {
    printFormat(styles::error, "\n%s^C\n", MaskedEntry::kCancelMessage);
    return {MaskedAnswer::Ending::Cancelled, ""};
  }
  std::string password = validateInput(*entered.value(), defaultAnswer);
  base::Wipe(*entered.value());
  return {MaskedAnswer::Ending::Entered, std::move(password)};
}

base::Result<std::optional<std::string>> Password::readInput() {
  return MaskedEntry::readInput(kind);
}

std::string Password::validateInput(std::string_view entered, std::string_view defaultAnswer) {
  printTaggedLine("");
  return std::string(entered.empty() ? defaultAnswer : entered);
}

}  // namespace app::Lib::Question
