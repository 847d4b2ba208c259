#pragma once

// The built-in completion command: alone it prints its help page; its children bash, fish,
// powershell and zsh write their shell's completion script to standard output.

#include "cli/Command.hpp"

namespace cli {

// Adds the completion command with its four children at the end of root's children.
void AddCompletionCommand(Command& root);

}  // namespace cli
