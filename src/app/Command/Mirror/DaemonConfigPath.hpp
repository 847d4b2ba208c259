#pragma once

// Where the running Docker daemon keeps its configuration file: the value of its
// --config-file option, found in the process list, or /etc/docker/daemon.json. Asked anew at
// every call; the process query goes through the printing runner.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace app::Command::Mirror {

using OptionMap = std::map<std::string, std::string>;

inline constexpr std::string_view kDefaultDaemonConfigPath = "/etc/docker/daemon.json";

std::string getConfigFilePath();
// Runs the process query, prints "Unexpected format: " and the line for every matching line
// that is not a process line, and answers with chooseConfigFilePath's path.
std::string getLinuxConfigFilePath();
// "program", option names without their dashes, and "argN" for positional tokens.
OptionMap parseCommand(std::string_view commandLine);

// What the output of `ps aux | grep dockerd | grep -v grep` says: the first daemon's command
// line (empty when no line qualified) and, in order, the lines before it that were not
// process lines.
struct DaemonProcessScan {
  std::string commandLine;
  std::vector<std::string> unexpectedLines;
};
DaemonProcessScan scanDaemonProcesses(std::string_view psOutput);

// The configuration file a daemon command line names: the value of its last --config-file
// option ("--config-file=PATH", or the token after a bare "--config-file"), or the default.
std::string configFilePathOf(std::string_view commandLine);

struct DaemonConfigChoice {
  std::string path;
  std::vector<std::string> unexpectedLines;  // for the caller to report, in order
};
// The whole choice from the process query's output, without printing.
DaemonConfigChoice chooseConfigFilePath(std::string_view psOutput);

}  // namespace app::Command::Mirror
