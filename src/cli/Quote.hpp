#pragma once

// Quoting of words inside error texts, so that blanks, quotes and control characters in what
// the user typed stay visible.

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The word in double quotes; quotes, backslashes, control and other unprintable characters and
// bytes that are not UTF-8 are written as backslash escapes. Printable non-ASCII stays as it is.
std::string Quote(std::string_view text);

// One character in single quotes, escaped in the same way: 'x', '\''. The character is the
// UTF-8 sequence that starts the text (a lone byte when it is not one).
std::string QuoteCharacter(std::string_view text);

// The words as "[`a` `b`]": each in backquotes, or quoted as by Quote when it cannot be
// (it holds a backquote, a control character other than tab, or bytes that are not UTF-8).
std::string BackquoteList(const std::vector<std::string>& words);

}  // namespace cli
