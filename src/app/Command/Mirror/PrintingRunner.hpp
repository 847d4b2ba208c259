#pragma once

// The printing runner of the mirror commands: a failed run prints its failure text as one line
// in the error style, and the output captured so far is handed back all the same.

#include <string>
#include <string_view>
#include <vector>

#include "app/Utils/Process.hpp"

namespace app::Command::Mirror {

// The whole result; a step whose failure does not count takes its output alone.
Utils::RunResult Command(std::string_view name, const std::vector<std::string>& args);

}  // namespace app::Command::Mirror
