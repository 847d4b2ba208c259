#pragma once

namespace cmd {

// Registers the command table with the root command, resolves the process arguments and runs
// the selected command. A parser error ends the process with status 1.
void Execute();

}  // namespace cmd
