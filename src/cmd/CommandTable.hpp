#pragma once

// The five sub-commands in the order of registration, which is also the order in which they
// are suggested after a typo; help pages sort them by name.

#include <array>

#include "app/Interfaces/Command.hpp"

namespace cmd {

extern const std::array<const app::Interfaces::Command*, 5> kCommandTable;

}  // namespace cmd
