#pragma once

// Finds a file the way a program running as root must on a host that other users share: every
// symbolic link is followed here, one element at a time, and every link and directory on the
// way must belong to root or to the program's effective user, with no directory writable by
// anyone else. A sticky directory such as /tmp counts only when the entry taken from it belongs
// to root or that user too, as OpenSSH's StrictModes and sudoedit judge. The directory that
// holds the file is then kept open: what is read, backed up and replaced afterwards happens
// relative to it, so no later change of a name on the way can send it elsewhere.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileDescriptor.hpp"
#include "base/Result.hpp"

namespace base {

struct HeldPath {
  FileDescriptor directory;   // the deepest directory of the path that exists, held open
  std::string directoryPath;  // its path as reached ("/" or "/etc/docker")
  // The directories below it that do not exist yet, in order; MakeMissingDirectories makes them.
  std::vector<std::string> missing;
  std::string name;     // the file's own name in the last directory; empty for the empty path
  bool shared = false;  // the last directory is sticky and writable by others
  // ENOTDIR when a file stands where a directory of the path should be: no file can be there
  // and none can be made.
  int unreachable = 0;

  // The file's path as resolved: "/srv/docker/daemon.json" for a link that leads there.
  std::string path() const;
  // The path of another entry in the file's directory (a backup beside the file).
  std::string pathOf(std::string_view entry) const;
};

// A path that cannot be held: the system's error ("stat /root/x: permission denied"), or a
// refusal naming the element and its owner or mode ("unsafe path: /tmp/x is owned by uid 1000").
struct HoldFailure {
  Error error;
  bool unsafe = false;
};

// A missing file, or missing directories on the way, are no failure: they are what a write
// creates. A relative path is taken from the current directory.
Result<HeldPath> HoldPath(std::string_view path, HoldFailure* failure = nullptr);

// Makes the missing directories (mode 0755 before the umask), each judged like those found and
// flushed into its parent, and holds the last. Errors name the directory ("mkdir /srv/x: read-only
// file system"). A path that is unreachable is left for the write to report.
Status MakeMissingDirectories(HeldPath& held);

// The file at a held path, opened for reading without following a link and without waiting
// on a pipe. No file there gives no value. A directory is "read PATH: is a directory";
// anything else that is not a regular file is "open PATH: not a regular file".
struct OpenedFile {
  FileDescriptor fd;
  struct stat status {};
};
Result<std::optional<OpenedFile>> OpenHeldFile(const HeldPath& held,
                                               HoldFailure* failure = nullptr);

// What tells one version of a file from another without reading it: which file it is, its size,
// and the times of its last change of content and of status. The version of no file is the
// default one.
struct FileVersion {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};

  static FileVersion Of(const struct stat& status);
  bool operator==(const FileVersion& other) const;
};

// The version of the file at a held path now, looked up through the held directory without
// following a link. Missing directories or a missing file give the version of no file.
Result<FileVersion> CurrentVersion(const HeldPath& held);

// "open PATH: not a regular file": a pipe, a socket or a device where a file should be.
Error NotRegularFile(std::string_view path);

// Root, or the program's effective user.
bool TrustedOwner(uid_t owner);

// Whether no user but root and the program's effective user can change what the directory at
// the path holds: the path is held as HoldPath holds it (every link followed, every link and
// directory on the way theirs, and no directory on the way writable by anyone else unless it is
// sticky), and the directory it leads to is theirs and writable by neither group nor others,
// sticky or not: in a sticky directory such as /tmp anyone may add a name. A path that leads to
// no directory is none of these.
bool IsPrivateDirectory(std::string_view path);

}  // namespace base
