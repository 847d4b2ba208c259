#pragma once

// Lexical path handling: nothing here asks the file system.

#include <string>
#include <string_view>

namespace base {

// Repeated slashes collapsed, "." and ".." resolved, no trailing slash; "." for an empty result.
std::string CleanPath(std::string_view path);
// The path without its last element, cleaned; "." when the path has no slash.
std::string DirectoryOf(std::string_view path);
// The last element: everything after the last slash.
std::string_view BaseName(std::string_view path);

}  // namespace base
