#pragma once

// The interface of every sub-command. The command frame builds one parser command per
// implementation from its three texts and calls Run when that command is selected.

#include <string>
#include <vector>

#include "base/ExitStatus.hpp"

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
  // Runs the command and returns the status the process ends with. What goes wrong inside is
  // printed by the command itself; nothing is reported to the parser.
  virtual base::ExitStatus Run(const cli::Command& command,
                               const std::vector<std::string>& args) const = 0;
};

}  // namespace app::Interfaces
