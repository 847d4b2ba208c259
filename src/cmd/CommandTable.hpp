#pragma once

// The sub-commands in the order of registration, which is also the order in which they are
// suggested after a typo; help pages sort them by name. The table is a view of the array
// defined beside the commands in CommandTable.cpp, so a new command touches only that file.

#include <span>

#include "app/Interfaces/Command.hpp"

namespace cmd {

extern const std::span<const app::Interfaces::Command* const> kCommandTable;

}  // namespace cmd
