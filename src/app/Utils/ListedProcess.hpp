#pragma once

// A process that the process list named, as it describes itself in /proc. Anyone can start a
// process whose line in `ps` reads like a daemon's, and the id a line shows may pass to another
// process before it is looked up; so what counts is what the process's own /proc directory
// says, read through one descriptor of that directory. The descriptor stays bound to the
// process it was opened for: once that process has ended and its id gone to a new one, every
// read through it fails instead of describing the newcomer.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/FileDescriptor.hpp"

namespace app::Utils {

struct ProcessOwners {
  uid_t real = 0;
  uid_t effective = 0;
};

class ListedProcess {
 public:
  // Nothing when pid is not a process id written in decimal digits, or names no process that
  // may be looked at (it has ended, or belongs to a namespace we cannot see).
  static std::optional<ListedProcess> Open(std::string_view pid);

  // Its arguments as the kernel holds them, joined with blanks as `ps` shows them.
  std::optional<std::string> commandLine() const;
  // Its real and effective uid, from its status.
  std::optional<ProcessOwners> owners() const;
  // The value of a variable of the environment it was started with; nothing when it has none
  // of that name or the environment cannot be read (only root and its own user may).
  std::optional<std::string> environmentVariable(std::string_view name) const;
  // Its working directory, when that can be read and is an absolute path.
  std::optional<std::string> workingDirectory() const;

 private:
  explicit ListedProcess(base::FileDescriptor directory) : directory_(std::move(directory)) {}
  base::FileDescriptor directory_;
};

// Whether a command line's program (its first token) has exactly this name as the last element
// of its path: "/usr/bin/dockerd" is the daemon, "cri-dockerd" and "dockerd.sh" are not.
bool IsProgramNamed(std::string_view commandLine, std::string_view program);

// A listed process that is the program it is taken for, run by a trusted user, with what was
// read to judge it: its own command line names the program, and its real and effective uid are
// both trusted. Nothing otherwise.
struct TrustedProcess {
  ListedProcess process;
  std::string commandLine;
  ProcessOwners owners;
};
std::optional<TrustedProcess> OpenTrustedProcess(std::string_view pid, std::string_view program,
                                                 const std::function<bool(uid_t)>& trusted);

}  // namespace app::Utils
