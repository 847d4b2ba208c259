/*
 * Asks for an account on a raw terminal and returns the typed text or the default. Execute prints
 * the question, then MaskedEntry drives the two callbacks in kind: one echoes each stored
 * character, the other swaps the echo for a masked copy at Enter. Masking touches only the screen;
 * the caller gets the full text.
 */
#include "app/Lib/Question/PhoneNumber.hpp"

#include "app/Lib/Output.hpp"
#include "base/Utf8.hpp"

namespace app::Lib::Question {
namespace {

void echoAsTyped(std::string& screen, char32_t character) { base::AppendUtf8(screen, character); }

// The account stays on the screen only masked.
void showMasked(std::string& screen, const std::u32string& entry) {
  const std::string masked = PhoneNumber::maskPhoneNumber(entry);
  MaskedEntry::clearPreviousInput(screen, entry.size());
  PhoneNumber::println(screen, fillPattern(PhoneNumber::kMaskedNote, {masked}));
}

}  // namespace

const EntryKind PhoneNumber::kind{echoAsTyped, showMasked};

MaskedAnswer PhoneNumber::Execute(std::string_view question, std::string_view defaultAnswer) {
  printTagged(question);
  base::Result<std::optional<std::string>> entered = readInput();
  // No line end before the message: it follows whatever was echoed.
  if (!entered) {
    printLine(styles::warning, entered.error());
    return {MaskedAnswer::Ending::Unreadable, ""};
  }
  if (!entered.value()) {
    // The raw-mode guard ended inside readInput, so the plain line end works again here.
    printLine(styles::warning, MaskedEntry::kCancelMessage);
    return {MaskedAnswer::Ending::Cancelled, ""};
  }
  // Input that ends before any key also arrives as empty text and takes the default.
  return {MaskedAnswer::Ending::Entered, validateInput(*entered.value(), defaultAnswer)};
}

base::Result<std::optional<std::string>> PhoneNumber::readInput() {
  return MaskedEntry::readInput(kind);
}

std::string PhoneNumber::validateInput(std::string_view entered, std::string_view defaultAnswer) {
  return std::string(entered.empty() ? defaultAnswer : entered);
}

std::string PhoneNumber::maskPhoneNumber(const std::u32string& entry) {
  const std::size_t n = entry.size();
  std::u32string masked;
  if (n <= 3) {  // maskAll
    masked.assign(n, U'*');
  } else if (n <= 7) {  // maskMiddle
    masked = entry.substr(0, 3) + std::u32string(n - 3, U'*');
  } else {  // preserveFirstThreeLastFive, which keeps four at the end
    // Needs n of at least 8, or n - 7 would leave no star: 8 characters give 3 + 1 + 4, 11 give 3
    // + 4 + 4.
    masked = entry.substr(0, 3) + std::u32string(n - 7, U'*') + entry.substr(n - 4);
  }
  return base::EncodeUtf8(masked);
}

void PhoneNumber::println(std::string& screen, std::string_view text) {
  screen += text;
  screen += "\r\n";
}

}  // namespace app::Lib::Question
