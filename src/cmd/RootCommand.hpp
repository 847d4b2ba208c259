#pragma once

// The root command zorvo-helper: its texts, and its run action, which prints its help page.

#include <memory>

#include "cli/Command.hpp"

namespace cmd {

std::unique_ptr<cli::Command> NewRootCommand();

}  // namespace cmd
