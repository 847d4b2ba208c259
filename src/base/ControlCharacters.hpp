#pragma once

// Text that came from a file, a server or another program, made safe to show on a terminal:
// every control character is written as a visible escape so that the terminal shows it
// instead of obeying it, and so is every character that is invisible yet changes how the text
// around it reads (the bidirectional overrides and isolates, zero-width characters, the line
// and paragraph separators). Line feed and tab stay, as do all other characters.

#include <string>
#include <string_view>

namespace base {

// C0 controls other than line feed and tab, and DEL, become "\xNN"; C1 controls (U+0080 to
// U+009F), the format characters (Unicode's category Cf) and U+2028 and U+2029 become
// "\uNNNN", or "\UNNNNNNNN" above U+FFFF; each byte that is not part of valid UTF-8 becomes
// "\xNN". Hexadecimal digits are lower case. A backslash stays as it is.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace base
