#pragma once

// The built-in help command: "help [command]" prints the page of the command that its words
// name; an unknown topic gets a line and the root's usage block on standard error.

#include <string>
#include <vector>

#include "cli/Command.hpp"

namespace cli {

// Adds the help command at the end of root's children.
void AddHelpCommand(Command& root);

// What "help" prints on standard error for words that name no command.
std::string UnknownTopicReport(const Command& root, const std::vector<std::string>& words);

}  // namespace cli
