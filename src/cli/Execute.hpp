#pragma once

// The frame's one entry point: the built-in commands added to a tree, then the command line
// decided and acted on. It sits above the parser and the built-in commands, which use the
// parser themselves.

#include <string>
#include <vector>

#include "base/Result.hpp"
#include "cli/Command.hpp"

namespace cli {

// Adds the help and completion commands to the root (and the hidden completion request when
// args ask for it), decides and acts: prints the help page to standard output, runs the
// command, or prints the error report to standard error and returns the error.
base::Status Execute(Command& root, const std::vector<std::string>& args);

}  // namespace cli
