#include "app/Lib/Question/Password.hpp"

#include <cstdlib>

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

std::string Password::Execute(std::string_view question, std::string_view defaultAnswer) {
  printTagged(question);
  base::Result<std::string> entered = readInput();
  if (!entered) {
    printFormat(styles::error, "\n%s^C\n", entered.error());
    // Ctrl-C is the user's choice; a prompt that could not read at all is a failure that a
    // script running the tool must see.
    std::exit(MaskedEntry::isCancel(entered.error()) ? 0 : 1);
  }
  std::string password = validateInput(entered.value(), defaultAnswer);
  base::Wipe(entered.value());
  return password;
}

base::Result<std::string> Password::readInput() { return MaskedEntry::readInput(kind); }

std::string Password::validateInput(std::string_view entered, std::string_view defaultAnswer) {
  printTaggedLine("");
  return std::string(entered.empty() ? defaultAnswer : entered);
}

}  // namespace app::Lib::Question
