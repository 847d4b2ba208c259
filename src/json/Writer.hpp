#pragma once

// The written form of the settings files: two-space indentation, object keys in byte order at
// every level, "{}" and "[]" for empty containers, no line end after the last brace. Numbers
// take the shortest form that reads back to the same double.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/Value.hpp"

namespace json {

std::string Write(const Value& value);
// The length of Write's text, counted without making it.
std::size_t WrittenSize(const Value& value);

// Takes the next piece of a text written in pieces; returns 0, or an errno that ends the writing.
using PieceSink = std::function<int(std::string_view piece)>;
// Write's text handed to the sink in pieces of at most 64 KiB, for a text too large to hold
// whole. Returns 0, or the sink's failure, after which nothing more is handed on.
int WriteTo(const Value& value, const PieceSink& sink);
// Why the value cannot be written as JSON (a number that is not finite, binary data), or
// nothing. Write writes such values as null.
std::optional<std::string> FindUnwritableValue(const Value& value);

// Plain notation for zero and magnitudes from 1e-6 up to 1e21, exponent notation otherwise.
std::string FormatNumber(double number);
// The string in double quotes with the escapes of the written form.
void AppendString(std::string& out, std::string_view text);

}  // namespace json
