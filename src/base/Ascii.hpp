#pragma once

// ASCII case folding: command names, host names and the system's error texts are ASCII where
// their case matters, so no locale is consulted.

#include <string>
#include <string_view>

namespace base {

// The text with A-Z turned into a-z; every other byte unchanged.
std::string AsciiLower(std::string_view text);
// The text with its first byte lower-cased when it is A-Z: "Permission denied" -> "permission
// denied", the form the program shows system descriptions in.
std::string LowerFirstLetter(std::string text);

}  // namespace base
