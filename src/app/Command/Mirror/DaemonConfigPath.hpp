#pragma once

// Where the running Docker daemon keeps its configuration file: the value of its
// --config-file option, found in the process list, or /etc/docker/daemon.json. Asked anew at
// every call; the process query goes through the printing runner. Only a process named
// dockerd that runs as root (or as this program's own user) counts as the daemon: anyone can
// start a process whose command line reads like the daemon's.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::Command::Mirror {

using OptionMap = std::map<std::string, std::string>;

inline constexpr std::string_view kDefaultDaemonConfigPath = "/etc/docker/daemon.json";

std::string getConfigFilePath();
// Runs the process query, prints "Unexpected format: " and the line (control characters
// escaped) for every matching line that is not a process line, and answers with
// chooseConfigFilePath's path, the facts taken from /proc.
std::string getLinuxConfigFilePath();
// "program", option names without their dashes, and "argN" for positional tokens.
OptionMap parseCommand(std::string_view commandLine);

// What the choice needs to know of a listed process, asked by the id `ps` printed: whether it
// is a daemon run by root or by this program's effective user (its own arguments name the
// daemon; real and effective uid both trusted), and its working directory (nothing when it
// cannot be read). systemProcessFacts answers from /proc.
struct ProcessFacts {
  std::function<bool(std::string_view pid)> isTrustedDaemon;
  std::function<std::optional<std::string>(std::string_view pid)> workingDirectory;
};
ProcessFacts systemProcessFacts();

// Whether a command line's program (its first token) is the daemon itself: the last element
// of its path is exactly "dockerd".
bool isDaemonProgram(std::string_view commandLine);

// What the output of `ps aux | grep dockerd | grep -v grep` says: the first daemon's command
// line and process id (both empty when no line qualified) and, in order, the lines before it
// that were not process lines. A process line counts when its program is the daemon and the
// process runs as a trusted user; any other process line is passed over silently.
struct DaemonProcessScan {
  std::string commandLine;
  std::string pid;
  std::vector<std::string> unexpectedLines;
};
DaemonProcessScan scanDaemonProcesses(std::string_view psOutput, const ProcessFacts& facts);

// The configuration file a daemon command line names: the value of its last --config-file
// option ("--config-file=PATH", or the token after a bare "--config-file"), or the default.
std::string configFilePathOf(std::string_view commandLine);

struct DaemonConfigChoice {
  std::string path;
  std::vector<std::string> unexpectedLines;  // for the caller to report, in order
};
// The whole choice from the process query's output, without printing. A relative path is the
// daemon's, so it is taken from the daemon's working directory; when that cannot be read, the
// default path stands.
DaemonConfigChoice chooseConfigFilePath(std::string_view psOutput, const ProcessFacts& facts);

}  // namespace app::Command::Mirror
