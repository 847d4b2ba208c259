#pragma once

// The account prompt: each character is echoed as typed and, at Enter, the echo is replaced by
// a masked copy of the account and a note saying so.

#include <optional>
#include <string>
#include <string_view>

#include "app/Lib/Question/MaskedEntry.hpp"
#include "base/Result.hpp"

namespace app::Lib::Question {

struct PhoneNumber {
  static constexpr std::string_view kMaskedNote = "%s（为保护您的隐私已脱敏）";

  // Prints the question and returns the account, or the default when none was typed. On
  // Ctrl-C prints the cancel message and returns a cancellation; when the terminal cannot be
  // made raw (input from a file or a pipe) prints the system's text the same way and returns
  // that it could not read.
  static MaskedAnswer Execute(std::string_view question, std::string_view defaultAnswer);
  // One raw-mode entry (see MaskedEntry::readInput).
  static base::Result<std::optional<std::string>> readInput();
  // The entered text when it is not empty, otherwise the default.
  static std::string validateInput(std::string_view entered, std::string_view defaultAnswer);
  // The same count of characters: all stars up to 3; the first 3 then stars up to 7; from 8
  // on the first 3, stars and the last 4.
  static std::string maskPhoneNumber(const std::u32string& entry);
  // Appends text and "\r\n", a line end that works while the terminal's output processing is
  // off.
  static void println(std::string& screen, std::string_view text);

  // How this kind shows its entry.
  static const EntryKind kind;
};

}  // namespace app::Lib::Question
