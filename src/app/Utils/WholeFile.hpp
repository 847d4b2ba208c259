#pragma once

// Reads a file whole, in one open and close.

#include <string>

#include "base/Result.hpp"

namespace app::Utils {

// The file's bytes; the error is the system's ("read /etc/docker: is a directory").
base::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace app::Utils
