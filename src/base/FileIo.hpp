#pragma once

// Reading and writing through file descriptors, each loop written once: an interrupted call is
// repeated, a short write continues where it stopped.

#include <functional>
#include <string>
#include <string_view>

#include "base/Result.hpp"

namespace base {

// Writes all of the bytes. Returns 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);

// Reads until the end of the file and hands each piece read to take, which returns false to
// stop early. Returns 0 at the end or on such a stop, or the errno of the read that failed.
int ReadEach(int fd, const std::function<bool(std::string_view piece)>& take);

// The file's bytes, in one open and close; the error is the system's ("read /etc/docker: is a
// directory").
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace base
