#pragma once

// What to offer after an unknown command word: the shown children whose names are close to it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Command.hpp"

namespace cli {

// Levenshtein distance over the bytes of the two words after both are lower-cased (ASCII).
std::size_t EditDistance(std::string_view a, std::string_view b);

// The names of the shown children of parent, in the parent's list order, that are at most two
// edits from typed or whose lower-cased name begins with the lower-cased typed word.
std::vector<std::string> SuggestionsFor(const Command& parent, std::string_view typed);

// "\n\nDid you mean this?\n" and a tab-indented line per suggestion; empty without any.
std::string SuggestionBlock(const std::vector<std::string>& suggestions);

}  // namespace cli
