#pragma once

// Text that came from a file, a server or another program, made safe to show on a terminal:
// every control character is written as a visible escape so that the terminal shows it
// instead of obeying it. Line feed and tab stay, as do all other characters.

#include <string>
#include <string_view>

namespace base {

// C0 controls other than line feed and tab, and DEL, become "\xNN"; C1 controls (U+0080 to
// U+009F, two bytes in UTF-8) become "\u00NN"; each byte that is not part of valid UTF-8
// becomes "\xNN". Hexadecimal digits are lower case. A backslash stays as it is.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace base
