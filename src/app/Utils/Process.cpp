#include "app/Utils/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Ascii.hpp"
#include "base/FileDescriptor.hpp"
#include "base/SafePath.hpp"
#include "base/Strings.hpp"
#include "base/SystemError.hpp"
#include "base/Utf8.hpp"

extern char** environ;

namespace app::Utils {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
         (status.st_mode & 0111) != 0;
}

// The PATH entries programs are taken from: absolute directories that no other user can change
// the content of. An empty entry, "." and any relative one name the current directory or one
// below it, and whoever can write there (anyone, in /tmp) would choose what this program runs,
// as root on a shared host; so would the owner of /home/user/bin, or of any directory above it,
// and anyone where a directory on the way is writable by group or others.
std::vector<std::string_view> searchedEntries(std::string_view pathVariable) {
  std::vector<std::string_view> entries;
  for (std::string_view directory : base::SplitAt(pathVariable, ':')) {
    if (!directory.empty() && directory.front() == '/' && base::IsPrivateDirectory(directory)) {
      entries.push_back(directory);
    }
  }
  return entries;
}

// Whether the program at the path is one that no other user can change: where its links lead,
// judged on the way like the directories, a regular file of root's or of the effective user's
// that neither group nor others can write to, and that someone may execute.
bool isTrustedProgram(const std::string& path) {
  base::Result<base::HeldPath> held = base::HoldPath(path);
  if (!held || !held.value().missing.empty() || held.value().unreachable != 0) {
    return false;
  }
  struct stat status {};
  if (::fstatat(held.value().directory.get(), held.value().name.c_str(), &status,
                AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return S_ISREG(status.st_mode) && base::TrustedOwner(status.st_uid) &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (status.st_mode & 0111) != 0;
}

// A started program's environment: ours, with PATH holding only the entries searched here, so
// that a shell started here cannot run a planted program either.
std::vector<std::string> programEnvironment() {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string_view entry(*variable);
    if (entry.substr(0, 5) == "PATH=") {
      variables.push_back("PATH=" + base::Join(searchedEntries(entry.substr(5)), ":"));
    } else {
      variables.emplace_back(entry);
    }
  }
  return variables;
}

std::string waitStatusFailure(int status) {
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const char* description = ::strsignal(WTERMSIG(status));
    std::string text = "signal: ";
    text += description != nullptr ? base::LowerFirstLetter(description)
                                   : "signal " + std::to_string(WTERMSIG(status));
    if (WCOREDUMP(status)) {
      text += " (core dumped)";
    }
    return text;
  }
  return "exit status " + std::to_string(status);
}

// A pipe whose ends the started program does not inherit unless they are made its streams.
struct Pipe {
  base::FileDescriptor read;
  base::FileDescriptor write;
};
// False, with errno set, when the pipe could not be made.
bool openPipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return false;
  }
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
  return true;
}

// The pointers posix_spawn takes for a list of strings: one per string, then a null.
std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The program starts with no blocked signals and the usual dispositions, whatever this
// process has set up for its terminal handling.
void initDefaultSignals(posix_spawnattr_t& attributes) {
  posix_spawnattr_init(&attributes);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP}) {
    sigaddset(&defaults, signalNumber);
  }
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Waits for the program's end: an error unless it exited with status 0.
base::Status waitForSuccess(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return base::Error{"wait: " + base::ErrnoText(errno)};
    }
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    return base::Error{waitStatusFailure(status)};
  }
  return {};
}

// Reads both pipes until each reaches its end. Reading them together means a program that
// fills one pipe while we wait on the other can never block. Of standard output the first
// `keep` bytes are kept; the rest is read all the same, so the program runs to its end, and
// only counted.
void drain(int outFd, int errFd, std::size_t keep, std::string& output, std::size_t& leftOut) {
  char buffer[65536];
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    for (pollfd& entry : fds) {
      if (entry.fd < 0 || entry.revents == 0) {
        continue;
      }
      ssize_t length = ::read(entry.fd, buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) {
        continue;
      }
      if (length <= 0) {
        entry.fd = -1;  // poll ignores negative descriptors
        --open;
        continue;
      }
      if (entry.fd == outFd) {
        const auto size = static_cast<std::size_t>(length);
        const std::size_t kept = std::min(size, keep - output.size());
        output.append(buffer, kept);
        leftOut += size - kept;
      }
    }
  }
}

}  // namespace

std::optional<std::string> LookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return isExecutableFile(path) ? std::optional<std::string>(path) : std::nullopt;
  }
  const char* pathVariable = std::getenv("PATH");
  if (pathVariable == nullptr || name.empty()) {
    return std::nullopt;
  }
  // A program that fails the judgement is passed over as if it were not there.
  for (std::string_view directory : searchedEntries(pathVariable)) {
    std::string candidate(directory);
    candidate += '/';
    candidate += name;
    if (isTrustedProgram(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

RunResult RunAndCapture(std::string_view name, const std::vector<std::string>& args) {
  RunResult result;
  std::optional<std::string> path = LookPath(name);
  if (!path) {
    result.failure =
        base::Error{"exec: \"" + std::string(name) + "\": executable file not found in $PATH"};
    return result;
  }

  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 1);
  arguments.emplace_back(name);
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv = nullTerminated(arguments);

  Pipe out;
  Pipe err;
  if (!openPipe(out) || !openPipe(err)) {
    result.failure = base::Error{"fork/exec " + *path + ": " + base::ErrnoText(errno)};
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

  posix_spawnattr_t attributes;
  initDefaultSignals(attributes);

  std::vector<std::string> environment = programEnvironment();
  std::vector<char*> envp = nullTerminated(environment);

  pid_t pid = 0;
  int spawnError =
      ::posix_spawn(&pid, path->c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) {
    result.failure = base::Error{"fork/exec " + *path + ": " + base::ErrnoText(spawnError)};
    return result;
  }

  out.write.reset();
  err.write.reset();
  // A few bytes past the limit are kept, so that a character the limit cuts is seen whole and
  // left out whole.
  constexpr std::size_t kKept = kMaxOutputBytes + 3;
  std::size_t leftOut = 0;
  drain(out.read.get(), err.read.get(), kKept, result.output, leftOut);
  if (result.output.size() > kMaxOutputBytes) {
    result.output = base::Abridge(result.output, kMaxOutputBytes, leftOut);
  }

  if (base::Status ended = waitForSuccess(pid); !ended) {
    result.failure = ended.error();
  }
  return result;
}

RunResult Command(std::string_view name, const std::vector<std::string>& args) {
  RunResult result = RunAndCapture(name, args);
  if (!result.ok()) {
    result.output.clear();
  }
  return result;
}

}  // namespace app::Utils
