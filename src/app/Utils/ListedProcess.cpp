/*
 * Judges a process by its own /proc directory, starting from an id taken out of a process list.
 * Open turns the id into a held directory descriptor, and the reading methods go through it, so
 * their answers concern one process. OpenTrustedProcess chains them: open, command line, owners,
 * and the first step that fails ends the judgement. Failures carry no reason; the caller sees an
 * empty optional or false.
 */
#include "app/Utils/ListedProcess.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "base/FileIo.hpp"
#include "base/Strings.hpp"
#include "base/WhiteSpace.hpp"

namespace app::Utils {
namespace {

// A process's arguments and status are a few kilobytes; its environment may be larger, up to
// what exec allows.
constexpr std::size_t kMaxArgumentsBytes = std::size_t{64} * 1024;
constexpr std::size_t kMaxEnvironmentBytes = std::size_t{1} << 20;

// A file of the process's /proc directory, read through that directory's descriptor; nothing
// when it cannot be read whole within the limit.
std::optional<std::string> readProcFile(int processDirectory, const char* name, std::size_t limit) {
  base::FileDescriptor fd(
      ::openat(processDirectory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    return std::nullopt;
  }
  std::string text;
  const int error = base::ReadEach(fd.get(), [&](std::string_view piece) {
    text += piece;
    // Reaching the limit ends the reading, and the check below then refuses the text, so a cut
    // file is never taken for a whole one.
    return text.size() < limit;
  });
  if (error != 0 || text.size() >= limit) {
    return std::nullopt;
  }
  return text;
}

std::optional<uid_t> uidOf(std::string_view field) {
  uid_t id = 0;
  const char* end = field.data() + field.size();
  auto [ptr, error] = std::from_chars(field.data(), end, id);
  // Both checks are needed: from_chars reports overflow as an error, but accepts "12x" as 12 and
  // leaves ptr at the "x".
  if (error != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

std::optional<ListedProcess> ListedProcess::Open(std::string_view pid) {
  // Decimal digits only, so that the column can never name another path.
  if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != pid.npos) {
    return std::nullopt;
  }
  const std::string directory = "/proc/" + std::string(pid);
  base::FileDescriptor process(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!process.valid()) {
    return std::nullopt;
  }
  return ListedProcess(std::move(process));
}

std::optional<std::string> ListedProcess::commandLine() const {
  std::optional<std::string> arguments =
      readProcFile(directory_.get(), "cmdline", kMaxArgumentsBytes);
  if (arguments) {
    // The kernel ends arguments with NUL, so "dockerd\0-H\0" becomes "dockerd -H " with a trailing
    // blank. A blank inside an argument can no longer be told from a separator.
    std::replace(arguments->begin(), arguments->end(), '\0', ' ');
  }
  return arguments;
}

std::optional<ProcessOwners> ListedProcess::owners() const {
  std::optional<std::string> status = readProcFile(directory_.get(), "status", kMaxArgumentsBytes);
  if (!status) {
    return std::nullopt;
  }
  // "Uid:" is followed by the real, effective, saved and file system uid.
  for (std::string_view line : base::SplitAt(*status, '\n')) {
    if (line.substr(0, 4) != "Uid:") {
      continue;
    }
    std::vector<std::string_view> fields = base::SplitFields(line.substr(4));
    if (fields.size() < 2) {
      return std::nullopt;
    }
    std::optional<uid_t> real = uidOf(fields[0]);
    std::optional<uid_t> effective = uidOf(fields[1]);
    if (!real || !effective) {
      return std::nullopt;
    }
    return ProcessOwners{*real, *effective};
  }
  return std::nullopt;
}

std::optional<std::string> ListedProcess::environmentVariable(std::string_view name) const {
  std::optional<std::string> environment =
      readProcFile(directory_.get(), "environ", kMaxEnvironmentBytes);
  if (!environment) {
    return std::nullopt;
  }
  // NAME=value entries, each ended by a NUL; the first of a name is the one getenv finds.
  for (std::string_view entry : base::SplitAt(*environment, '\0')) {
    // The size check comes first so that the index stays inside the entry; the "=" keeps a search
    // for "PATH" from matching "PATHS=x".
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string> ListedProcess::workingDirectory() const {
  char target[PATH_MAX];
  ssize_t length = ::readlinkat(directory_.get(), "cwd", target, sizeof target);
  // readlinkat neither adds a NUL nor reports a cut, so a length that fills the buffer may be a
  // shortened path and is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') {
    return std::nullopt;
  }
  return std::string(target, static_cast<std::size_t>(length));
}

bool IsProgramNamed(std::string_view commandLine, std::string_view program) {
  std::vector<std::string_view> tokens = base::SplitFields(commandLine);
  // A kernel thread has an empty command line, and so matches no program name.
  if (tokens.empty()) {
    return false;
  }
  std::string_view path = tokens[0];
  std::size_t slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == program;
}

std::optional<TrustedProcess> OpenTrustedProcess(std::string_view pid, std::string_view program,
                                                 const std::function<bool(uid_t)>& trusted) {
  std::optional<ListedProcess> process = ListedProcess::Open(pid);
  if (!process) {
    return std::nullopt;
  }
  std::optional<std::string> commandLine = process->commandLine();
  if (!commandLine || !IsProgramNamed(*commandLine, program)) {
    return std::nullopt;
  }
  std::optional<ProcessOwners> owners = process->owners();
  // A set-uid program started by another user has a trusted effective uid but that user's real
  // one, so both must pass.
  if (!owners || !trusted(owners->real) || !trusted(owners->effective)) {
    return std::nullopt;
  }
  // The open process moves into the result, so a caller's later reads concern the process judged
  // here.
  return TrustedProcess{std::move(*process), std::move(*commandLine), *owners};
}

}  // namespace app::Utils
