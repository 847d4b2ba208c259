#pragma once

// Reading and writing through file descriptors, each loop written once: an interrupted call is
// repeated, a short write continues where it stopped.

#include <functional>
#include <string>
#include <string_view>

namespace base {

// Writes all of the bytes. Returns 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);

// Reads until the end of the file and hands each piece read to take, which returns false to
// stop early. Returns 0 at the end or on such a stop, or the errno of the read that failed.
int ReadEach(int fd, const std::function<bool(std::string_view piece)>& take);

// Reads until the end of the file, appending every byte to content. Returns 0, or the errno of
// the read that failed.
int ReadToEnd(int fd, std::string& content);

}  // namespace base
