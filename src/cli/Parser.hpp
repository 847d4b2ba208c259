#pragma once

// Resolves a command line against a command tree, parses the selected command's flags and
// decides what happens: its help page, its run action, or an error.

#include <optional>
#include <string>
#include <vector>

#include "base/Result.hpp"
#include "cli/Command.hpp"

namespace cli {

// The command that the words select, starting at root, and the words left for it. Only the
// root, when it has children, rejects an unknown command word (with suggestions).
struct Lookup {
  const Command* command;
  std::vector<std::string> args;
  std::optional<base::Error> error;
};
Lookup Find(const Command& root, const std::vector<std::string>& args);

// Sets the command's flags from the words and hands back the positional arguments. "--" ends
// the flags; everything after it is positional.
base::Result<std::vector<std::string>> ParseFlags(Command& command,
                                                  const std::vector<std::string>& args);

// What one command line comes to. For the two error kinds, text is the error's text.
struct Decision {
  enum class Kind {
    kHelp,            // print the command's help page
    kRun,             // call its run action with args
    kUnknownCommand,  // resolution failed at command
    kUsageError,      // a flag or argument error for command
  };
  Kind kind;
  Command* command;
  std::vector<std::string> args;
  std::string text;
};
Decision Decide(Command& root, const std::vector<std::string>& args);

// The parser's report of a failed decision on standard error: "Error:" and the text, then the
// pointer to --help after an unknown command, or the usage block and an empty line.
std::string ErrorReport(const Decision& decision);

// Adds the help and completion commands to the root (and the hidden completion request when
// args ask for it), decides and acts: prints the help page to standard output, runs the
// command, or prints the error report to standard error and returns the error.
base::Status Execute(Command& root, const std::vector<std::string>& args);

}  // namespace cli
