#pragma once

// Overwriting memory that held a secret before it is given back, so that neither a later
// allocation nor a core file shows it.

#include <string>

namespace base {

// Zeroes every byte the text's buffer holds, beyond its length too, then empties it.
void Wipe(std::string& text);

}  // namespace base
