#pragma once

// The password prompt: one star per typed character; the password itself is never written.

#include <string>
#include <string_view>

#include "app/Lib/Question/MaskedEntry.hpp"
#include "base/Result.hpp"

namespace app::Lib::Question {

struct Password {
  // Prints the question and returns the password, or the default when none was typed. On
  // Ctrl-C prints the cancel message and exits 0; when the terminal cannot be made raw (input
  // from a file or a pipe) prints the system's text the same way and exits 1.
  static std::string Execute(std::string_view question, std::string_view defaultAnswer);
  // One raw-mode entry (see MaskedEntry::readInput).
  static base::Result<std::string> readInput();
  // Writes an empty line, then returns the entered text when it is not empty, else the default.
  static std::string validateInput(std::string_view entered, std::string_view defaultAnswer);

  // How this kind shows its entry.
  static const EntryKind kind;
};

}  // namespace app::Lib::Question
