#pragma once

// The hidden request through which the completion scripts ask the program for candidates:
// "PROGRAM __complete WORD... CURRENT" prints one candidate a line ("word\tdescription", or
// the word alone for "__completeNoDesc"), then a directive line ":4" (offer no file names).

#include <string>
#include <string_view>
#include <vector>

#include "cli/Command.hpp"

namespace cli {

inline constexpr std::string_view kCompletionRequest = "__complete";
inline constexpr std::string_view kCompletionRequestNoDescriptions = "__completeNoDesc";

bool IsCompletionRequest(std::string_view word);

// Adds the hidden request command of that name to root; it exists only while it is invoked.
void AddCompletionRequest(Command& root, std::string_view name);

// The answer for the words typed after the program name; the last word is the one under the
// cursor and may be empty. Candidates are the shown children (and the help command), the flags
// for a word that starts with "-", and what the command completes for its arguments.
std::string CompletionReply(const Command& root, const std::vector<std::string>& words,
                            bool descriptions);

}  // namespace cli
