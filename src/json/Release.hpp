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

// Releases the value it guards when the scope ends, whichever way: a value of a file's size
// that goes while an exception unwinds, or just after memory ran short, takes none to go. A
// value moved elsewhere meanwhile leaves nothing to release.
class ReleasedOnExit {
 public:
  explicit ReleasedOnExit(Value& value) : value_(value) {}
  ReleasedOnExit(const ReleasedOnExit&) = delete;
  ReleasedOnExit& operator=(const ReleasedOnExit&) = delete;
  ~ReleasedOnExit() { Release(value_); }

 private:
  Value& value_;
};

// Puts the new value in the place of the old one, the old one released first.
void Replace(Value& place, Value&& replacement) noexcept;

}  // namespace json
