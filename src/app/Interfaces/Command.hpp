#pragma once

// The interface of every sub-command. The command frame builds one parser command per
// implementation from its three texts and calls Run when that command is selected.

#include <string>
#include <vector>

namespace cli {
class Command;
}

namespace app::Interfaces {

class Command {
 public:
  virtual ~Command() = default;

  virtual std::string GetLong() const = 0;   // may be empty: the help page then shows GetShort
  virtual std::string GetShort() const = 0;  // one line
  virtual std::string GetUse() const = 0;    // the command's name
  // Runs the command. What goes wrong inside is printed by the command itself, which returns
  // or ends the process; nothing is reported to the parser.
  virtual void Run(const cli::Command& command, const std::vector<std::string>& args) const = 0;
};

}  // namespace app::Interfaces
