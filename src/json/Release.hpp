#pragma once

// Frees a value without taking memory to do it. nlohmann-json's own destructor first moves the
// members of a container into a list it allocates, one as long as the container, so that deep
// nesting cannot overflow the stack; when memory has run out, that allocation fails inside a
// destructor and ends the process. This empties the containers from the innermost outwards
// instead, each emptied one freed with nothing to move. The depth is that of a value the reader
// accepts (json/Reader.hpp), which the stack holds.

#include "json/Value.hpp"

namespace json {

// Leaves the value an empty container, or as it was when it is no container.
void Release(Value& value) noexcept;

}  // namespace json
