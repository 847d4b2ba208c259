#pragma once

// The password prompt: one star per typed character; the password itself is never written.

#include <optional>
#include <string>
#include <string_view>

#include "app/Lib/Question/MaskedEntry.hpp"
#include "base/Result.hpp"

namespace app::Lib::Question {

struct Password {
  // Prints the question and returns the password, or the default when none was typed. On
  // Ctrl-C prints the cancel message and returns a cancellation; when the terminal cannot be
  // made raw (input from a file or a pipe) prints the system's text the same way and returns
  // that it could not read.
  static MaskedAnswer Execute(std::string_view question, std::string_view defaultAnswer);
  // One raw-mode entry (see MaskedEntry::readInput).
  static base::Result<std::optional<std::string>> readInput();
  // Writes an empty line, then returns the entered text when it is not empty, else the default.
  static std::string validateInput(std::string_view entered, std::string_view defaultAnswer);

  // How this kind shows its entry.
  static const EntryKind kind;
};

}  // namespace app::Lib::Question
