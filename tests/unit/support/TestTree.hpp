#pragma once

// A small command tree of no particular program, for the parser's tests.

#include <memory>
#include <string>
#include <vector>

#include "cli/Command.hpp"

namespace cli::testing {

inline void noAction(const Command&, const std::vector<std::string>&) {}

inline Command& addChild(Command& parent, const std::string& use, const std::string& shortText,
                         const std::string& longText = "", bool runnable = true) {
  return parent.AddCommand(std::make_unique<Command>(
      use, shortText, longText, runnable ? Command::Action(&noAction) : nullptr));
}

// tool: build ("Build it"), bundle ("Bundle it"), deploy:prod, a hidden "secret-thing", a
// group "remote" with the children add and remove, and "help" marked as the help command.
inline std::unique_ptr<Command> newTree() {
  auto root = std::make_unique<Command>("tool", "A tool", "Does things.\n", &noAction);
  addChild(*root, "build", "Build it");
  addChild(*root, "bundle", "Bundle it", "Bundles everything.  \n\n");
  addChild(*root, "deploy:prod", "Deploy to production");
  addChild(*root, "secret-thing", "Hidden").hidden = true;
  Command& remote = addChild(*root, "remote", "Manage remotes", "", false);
  addChild(remote, "add", "Add a remote");
  addChild(remote, "remove", "Remove a remote").noArgs = true;
  addChild(*root, "help [command]", "Help about any command").MarkAsHelpCommand();
  return root;
}

}  // namespace cli::testing
