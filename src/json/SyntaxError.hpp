#pragma once

// Explains why a text is not one strict JSON text, in a short line that names the character
// and where it stands: "invalid character '}' after object key (line 3, column 1)", or
// "unexpected end of JSON input". Used after the parser has refused a text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace json {

// The first syntax error of the text, or nothing when its syntax is sound. A byte order mark
// at the start is passed over, as the parser does.
std::optional<std::string> FindSyntaxError(std::string_view text);
// "line L, column C" of the byte offset; lines and columns (in characters) count from 1.
std::string Position(std::string_view text, std::size_t offset);

}  // namespace json
