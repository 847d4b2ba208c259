#pragma once

// Reads one strict JSON text into a value whose numbers are all doubles. Of a key given twice
// the later value counts. Each byte of ill-formed UTF-8, and an escaped lone surrogate,
// become U+FFFD.
// The error is a short description of the first problem and where it is.

#include <cstddef>
#include <string_view>

#include "json/Value.hpp"

#include "base/Result.hpp"

namespace json {

// Containers nested deeper than this are refused. Copying, comparing and writing a value
// recurse once per level; real configuration files are a few levels deep, and this limit
// keeps those walks far from the end of the stack, even with a sanitizer's larger frames.
inline constexpr std::size_t kMaxDepth = 1000;

base::Result<Value> Read(std::string_view text);

// Read of a regular file's text, from the descriptor's start to its end, taken in pieces: the
// text is never held whole, so that a large file costs little more than its value. Only a text
// that is not valid JSON is read again whole, for the same description Read gives. When a read
// fails, readError is its errno (0 otherwise) and the result an error without a text of its own.
base::Result<Value> ReadFile(int fd, int& readError);

}  // namespace json
