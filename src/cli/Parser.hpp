#pragma once

// Resolves a command line against a command tree, parses the selected command's flags and
// decides what happens: its help page, its run action, or an error. Execute (cli/Execute.hpp)
// acts on the decision.

#include <optional>
#include <string>
#include <vector>

#include "base/Result.hpp"
#include "cli/Command.hpp"

namespace cli {

// The index of the first word that names a command. The flags are not known while a command
// is being looked up, so "--name" (without "=") and "-x" are taken to carry a value in the
// next word, which is therefore no command name; "--" ends the search.
std::optional<std::size_t> FirstCommandWord(const std::vector<std::string>& args);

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

}  // namespace cli
