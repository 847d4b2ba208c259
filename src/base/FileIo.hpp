#pragma once

// Reading and writing through file descriptors, each loop written once: an interrupted call is
// repeated, a short write continues where it stopped.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace base {

// Writes all of the bytes. Returns 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);

// Writes all of the bytes at the offset, leaving the file offset alone. Returns 0, or the errno
// of the write that failed.
int WriteAllAt(int fd, std::string_view bytes, off_t offset);

// Gives a file made with O_TMPFILE the name in the directory; an existing entry of that name
// stays (EEXIST). Returns 0, or the errno of the link that failed.
int LinkUnnamedFile(int fd, int directory, const std::string& name);

// Flushes the directory's entries to disk: a new, renamed or removed name in it lasts only
// once this is done. `directory` may be a path-only descriptor. Returns 0, or the errno of the
// step that failed; a directory that cannot be opened for reading, or a file system that keeps
// no directories on disk, gives 0, as there is nothing this program could do about either.
int SyncDirectory(int directory);

// Reads what the file gives next, at most capacity bytes. Returns the count, 0 at the end of the
// file, or -1 with errno set.
ssize_t ReadSome(int fd, char* buffer, std::size_t capacity);

// Reads until the end of the file and hands each piece read to take, which returns false to
// stop early. Returns 0 at the end or on such a stop, or the errno of the read that failed.
int ReadEach(int fd, const std::function<bool(std::string_view piece)>& take);

// Reads until the end of the file, appending every byte to content. Returns 0, or the errno of
// the read that failed.
int ReadToEnd(int fd, std::string& content);

}  // namespace base
