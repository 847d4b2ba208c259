#pragma once

namespace cmd {

// Registers the command table with the root command, resolves the process arguments and runs
// the selected command. Returns the status the process ends with: the command's, 0 after a
// help page, 1 after a parser error.
int Execute(int argc, char** argv);

}  // namespace cmd
