#pragma once

// The system's descriptions of error numbers, in the lower-case form the program shows
// ("open /etc/x: permission denied").

#include <string>
#include <string_view>

#include "base/Result.hpp"

namespace base {

// strerror's text with its first letter in lower case: "permission denied".
std::string ErrnoText(int errorNumber);

// "op path: description", the form of a failed file operation.
Error PathError(std::string_view op, std::string_view path, int errorNumber);

}  // namespace base
