#include "app/Command/Mirror/DaemonConfigPath.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "app/Command/Mirror/PrintingRunner.hpp"
#include "base/ControlCharacters.hpp"
#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "base/Stream.hpp"
#include "base/Strings.hpp"
#include "base/WhiteSpace.hpp"

namespace app::Command::Mirror {
namespace {

// `ps aux` prints ten columns before the command: user, pid, %cpu, %mem, vsz, rss, tty, stat,
// start and time. A shorter line is not a process line.
constexpr std::size_t kColumnsBeforeCommand = 10;
constexpr std::size_t kPidColumn = 1;

constexpr std::string_view kConfigFileKey = "config-file";
constexpr std::string_view kDaemonProgram = "dockerd";

// The entry one token makes in the option map; position counts the program as 0.
std::pair<std::string, std::string> entryOf(std::string_view token, std::size_t position) {
  if (token.substr(0, 2) == "--") {
    std::string_view option = token.substr(2);
    std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) {
      return {std::string(option), ""};
    }
    return {std::string(option.substr(0, equals)), std::string(option.substr(equals + 1))};
  }
  if (token.substr(0, 1) == "-") {
    return {std::string(token.substr(1)), ""};
  }
  return {"arg" + std::to_string(position), std::string(token)};
}

// The /proc directory of a process id as `ps` prints it: decimal digits only, so that the
// column can never name another path.
std::optional<std::string> procDirectory(std::string_view pid) {
  if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != pid.npos) {
    return std::nullopt;
  }
  return "/proc/" + std::string(pid);
}

// A file of a process's /proc directory, read through that directory's descriptor; each is a
// few kilobytes at most.
std::optional<std::string> readProcFile(int processDirectory, const char* name) {
  base::FileDescriptor fd(
      ::openat(processDirectory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    return std::nullopt;
  }
  constexpr std::size_t kLimit = std::size_t{64} * 1024;
  std::string text;
  const int error = base::ReadEach(fd.get(), [&](std::string_view piece) {
    text += piece;
    return text.size() < kLimit;
  });
  if (error != 0 || text.size() >= kLimit) {
    return std::nullopt;
  }
  return text;
}

// The real and effective uid from the status text's "Uid:" line (real, effective, saved,
// file system).
std::optional<std::pair<uid_t, uid_t>> realAndEffectiveUid(std::string_view status) {
  for (std::string_view line : base::SplitAt(status, '\n')) {
    if (line.substr(0, 4) != "Uid:") {
      continue;
    }
    std::vector<std::string_view> fields = base::SplitFields(line.substr(4));
    if (fields.size() < 2) {
      return std::nullopt;
    }
    uid_t ids[2] = {};
    for (int i = 0; i < 2; ++i) {
      const char* end = fields[i].data() + fields[i].size();
      auto [ptr, error] = std::from_chars(fields[i].data(), end, ids[i]);
      if (error != std::errc() || ptr != end) {
        return std::nullopt;
      }
    }
    return std::pair{ids[0], ids[1]};
  }
  return std::nullopt;
}

// The process's own view of itself, not the listing's: its arguments from /proc, joined with
// blanks as `ps` shows them, must name the daemon, and its real and effective uid must both be
// trusted. Both are read through one descriptor of the process's /proc directory, which stays
// bound to the process it was opened for: had the listed process ended and its id gone to a
// new process, reads through it fail instead of describing the newcomer.
bool isTrustedDaemon(std::string_view pid) {
  std::optional<std::string> directory = procDirectory(pid);
  if (!directory) {
    return false;
  }
  base::FileDescriptor process(
      ::open(directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!process.valid()) {
    return false;  // the process has ended, or is not ours to look at
  }
  std::optional<std::string> arguments = readProcFile(process.get(), "cmdline");
  if (!arguments) {
    return false;
  }
  std::replace(arguments->begin(), arguments->end(), '\0', ' ');
  if (!isDaemonProgram(*arguments)) {
    return false;
  }
  std::optional<std::string> status = readProcFile(process.get(), "status");
  if (!status) {
    return false;
  }
  std::optional<std::pair<uid_t, uid_t>> ids = realAndEffectiveUid(*status);
  if (!ids) {
    return false;
  }
  const uid_t self = ::geteuid();
  auto trusted = [self](uid_t id) { return id == 0 || id == self; };
  return trusted(ids->first) && trusted(ids->second);
}

std::optional<std::string> workingDirectory(std::string_view pid) {
  std::optional<std::string> directory = procDirectory(pid);
  if (!directory) {
    return std::nullopt;
  }
  char target[PATH_MAX];
  ssize_t length = ::readlink((*directory + "/cwd").c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') {
    return std::nullopt;
  }
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

std::string getConfigFilePath() { return getLinuxConfigFilePath(); }

std::string getLinuxConfigFilePath() {
  std::string output = Command("bash", {"-c", "ps aux | grep dockerd | grep -v grep"}).output;
  DaemonConfigChoice choice = chooseConfigFilePath(output, systemProcessFacts());
  for (const std::string& line : choice.unexpectedLines) {
    base::WriteStdout("Unexpected format: " + base::EscapeControlCharacters(line) + "\n");
  }
  return std::move(choice.path);
}

ProcessFacts systemProcessFacts() { return {isTrustedDaemon, workingDirectory}; }

OptionMap parseCommand(std::string_view commandLine) {
  std::vector<std::string_view> tokens = base::SplitFields(commandLine);
  OptionMap options;
  if (tokens.empty()) {
    return options;
  }
  options["program"] = std::string(tokens[0]);
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    auto [key, value] = entryOf(tokens[i], i);
    options[std::move(key)] = std::move(value);  // a later entry replaces an earlier one
  }
  return options;
}

bool isDaemonProgram(std::string_view commandLine) {
  std::vector<std::string_view> tokens = base::SplitFields(commandLine);
  if (tokens.empty()) {
    return false;
  }
  std::string_view program = tokens[0];
  std::size_t slash = program.rfind('/');
  return program.substr(slash == std::string_view::npos ? 0 : slash + 1) == kDaemonProgram;
}

DaemonProcessScan scanDaemonProcesses(std::string_view psOutput, const ProcessFacts& facts) {
  DaemonProcessScan scan;
  for (std::string_view line : base::SplitAt(psOutput, '\n')) {
    std::vector<std::string_view> fields = base::SplitFields(line);
    if (fields.empty()) {
      continue;
    }
    if (fields.size() <= kColumnsBeforeCommand) {
      scan.unexpectedLines.emplace_back(line);
      continue;
    }
    // grep matched "dockerd" anywhere in the line: cri-dockerd, a log file's name, a
    // manual page, a script, or another user's process that merely calls itself dockerd.
    if (!isDaemonProgram(fields[kColumnsBeforeCommand])) {
      continue;
    }
    const std::string_view pid = fields[kPidColumn];
    if (!facts.isTrustedDaemon(pid)) {
      continue;
    }
    scan.pid = std::string(pid);
    fields.erase(fields.begin(), fields.begin() + kColumnsBeforeCommand);
    scan.commandLine = base::Join(fields, " ");
    break;
  }
  return scan;
}

std::string configFilePathOf(std::string_view commandLine) {
  const OptionMap options = parseCommand(commandLine);
  auto configFile = options.find(std::string(kConfigFileKey));
  if (configFile == options.end()) {
    return std::string(kDefaultDaemonConfigPath);
  }
  // The daemon also takes the option and its path as two tokens. The map keeps the option
  // with an empty value then, so the path is taken from the token after the one that made the
  // entry.
  const std::vector<std::string_view> tokens = base::SplitFields(commandLine);
  for (std::size_t i = tokens.size() - 1; i >= 1; --i) {
    if (entryOf(tokens[i], i).first != kConfigFileKey) {
      continue;
    }
    if (tokens[i] == "--config-file" && i + 1 < tokens.size()) {
      return std::string(tokens[i + 1]);
    }
    break;
  }
  return configFile->second;
}

DaemonConfigChoice chooseConfigFilePath(std::string_view psOutput, const ProcessFacts& facts) {
  DaemonProcessScan scan = scanDaemonProcesses(psOutput, facts);
  std::string path = configFilePathOf(scan.commandLine);
  if (!path.empty() && path.front() != '/') {
    // The daemon opened the path from its own working directory, not from ours.
    std::optional<std::string> directory = facts.workingDirectory(scan.pid);
    if (!directory || directory->empty() || directory->front() != '/') {
      path = std::string(kDefaultDaemonConfigPath);
    } else {
      path = (directory->back() == '/' ? *directory : *directory + "/") + path;
    }
  }
  return {std::move(path), std::move(scan.unexpectedLines)};
}

}  // namespace app::Command::Mirror
