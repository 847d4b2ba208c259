#pragma once

// Overwrites a text that held a secret before its memory is given back, in a way the compiler
// may not leave out, so that no copy of it stays behind in freed memory or in a core.

#include <cstddef>
#include <string>

namespace base {

// The whole of the text's storage, also beyond its end, is zeroed; the text is then empty.
void Wipe(std::string& text);
void Wipe(std::u32string& text);
// A buffer of fixed size.
void Wipe(char* bytes, std::size_t length);

}  // namespace base
