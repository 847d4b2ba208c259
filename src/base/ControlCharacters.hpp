#pragma once

// Text that came from a file, a server or another program, made safe to show on a terminal:
// every control character is written as a visible escape so that the terminal shows it
// instead of obeying it, and so is every character that is invisible yet changes how the text
// around it reads (the bidirectional overrides and isolates, zero-width characters, the line
// and paragraph separators) or shows nothing where it stands (Unicode's default ignorable code
// points: fillers, variation selectors, the combining grapheme joiner). Text shown inside one
// of the program's own lines stays on that line: its line feeds and carriage returns are
// escaped too, so that no text can print a line that looks like the program's. A program's
// own output, shown as a block of its lines, keeps its line feeds. Tab stays, as do all other
// characters.

#include <string>
#include <string_view>

namespace base {

// For text inside one of the program's lines. Line feed becomes "\n" and carriage return
// "\r"; the other C0 controls but tab, and DEL, become "\xNN"; C1 controls (U+0080 to
// U+009F), the format characters (Unicode's category Cf), the default ignorable code points
// and U+2028 and U+2029 become "\uNNNN", or "\UNNNNNNNN" above U+FFFF; each byte that is not
// part of valid UTF-8 becomes "\xNN". Hexadecimal digits are lower case. A backslash stays as
// it is.
std::string EscapeControlCharacters(std::string_view text);

// For a program's output shown as a block: the same, but line feeds stay, and a carriage
// return becomes "\x0d" as the other controls do.
std::string EscapeControlCharactersKeepingLines(std::string_view text);

}  // namespace base
