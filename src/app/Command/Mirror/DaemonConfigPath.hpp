#pragma once

// Where the running Docker daemon keeps its configuration file: the value of its
// --config-file option, found in the process list, or /etc/docker/daemon.json. Asked anew at
// every call; the process query goes through the printing runner. Only a process named
// dockerd that runs as root (or as this program's own user) counts as the daemon: anyone can
// start a process whose command line reads like the daemon's. A rootless daemon of this
// program's own user reads its file from that user's configuration directory instead.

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
// chooseConfigFilePath's path, the facts taken from /proc (lookUpDaemonConfig's path).
std::string getLinuxConfigFilePath();
// "program", option names without their dashes, and "argN" for positional tokens.
OptionMap parseCommand(std::string_view commandLine);

// Which Docker service runs the daemon that the file belongs to: the system's, or a rootless
// daemon of this program's own user, which that user's systemd runs.
enum class DockerService { System, User };

// What /proc says of a listed process that is the daemon, run by root or by this program's
// effective user (real and effective uid both trusted), asked by the id `ps` printed.
struct DaemonProcess {
  std::string commandLine;                      // its own arguments, joined with blanks
  std::optional<std::string> workingDirectory;  // nothing when it cannot be read
  // For a daemon of this program's own user, not root, that RootlessKit started
  // (ROOTLESSKIT_STATE_DIR in its environment): the file it reads when no --config-file names
  // another, $XDG_CONFIG_HOME/docker/daemon.json or else $HOME/.config/docker/daemon.json of
  // its own environment.
  std::optional<std::string> rootlessDefaultPath;
};
// systemProcessFacts answers from /proc, each question through one handle on the process.
struct ProcessFacts {
  std::function<std::optional<DaemonProcess>(std::string_view pid)> trustedDaemon;
};
ProcessFacts systemProcessFacts();

// Whether a command line's program (its first token) is the daemon itself: the last element
// of its path is exactly "dockerd".
bool isDaemonProgram(std::string_view commandLine);

// What the output of `ps aux | grep dockerd | grep -v grep` says: the first daemon's command
// line as listed, its process id and what /proc says of it (all empty when no line qualified)
// and, in order, the lines before it that were not process lines. A process line counts when
// its program is the daemon, the process is a trusted daemon, and the --config-file the line
// names is the one the process's own arguments name; any other process line is passed over
// silently.
struct DaemonProcessScan {
  std::string commandLine;
  std::string pid;
  std::optional<DaemonProcess> daemon;
  std::vector<std::string> unexpectedLines;
};
DaemonProcessScan scanDaemonProcesses(std::string_view psOutput, const ProcessFacts& facts);

// The configuration file a daemon command line names: the value of its last --config-file
// option ("--config-file=PATH", or the token after a bare "--config-file"); nothing when it
// names none.
std::optional<std::string> namedConfigFile(std::string_view commandLine);
// The file named, or the default.
std::string configFilePathOf(std::string_view commandLine,
                             std::string_view defaultPath = kDefaultDaemonConfigPath);

struct DaemonConfigChoice {
  std::string path;
  DockerService service = DockerService::System;
  std::vector<std::string> unexpectedLines;  // for the caller to report, in order
};
// The whole choice from the process query's output, without printing. A relative path is the
// daemon's, so it is taken from the daemon's working directory; when that cannot be read, the
// default path stands.
DaemonConfigChoice chooseConfigFilePath(std::string_view psOutput, const ProcessFacts& facts);

// The lookup with the service: the process query through the printing runner, the
// "Unexpected format: " lines, then chooseConfigFilePath with the facts from /proc.
DaemonConfigChoice lookUpDaemonConfig();

}  // namespace app::Command::Mirror
