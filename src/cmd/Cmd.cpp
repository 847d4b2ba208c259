#include "cmd/Cmd.hpp"

namespace cmd {

// The command frame lands with its own change.
void Execute() {}

}  // namespace cmd
