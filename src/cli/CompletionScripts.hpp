#pragma once

// The completion scripts for the four shells. Each asks the program itself, by the name it was
// typed with, for candidates through the hidden completion request, so what it offers always
// matches the program that runs. program is the root command's name, a plain word.

#include <string>
#include <string_view>

namespace cli {

std::string BashCompletionScript(std::string_view program, bool descriptions);
std::string ZshCompletionScript(std::string_view program, bool descriptions);
std::string FishCompletionScript(std::string_view program, bool descriptions);
std::string PowerShellCompletionScript(std::string_view program, bool descriptions);

}  // namespace cli
