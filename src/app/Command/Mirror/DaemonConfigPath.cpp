#include "app/Command/Mirror/DaemonConfigPath.hpp"

#include <unistd.h>

#include <utility>

#include "app/Command/Mirror/PrintingRunner.hpp"
#include "app/Utils/ListedProcess.hpp"
#include "base/ControlCharacters.hpp"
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

// The file a rootless daemon reads by default, as dockerd finds its configuration directory:
// $XDG_CONFIG_HOME when it is set and not empty, else $HOME/.config.
std::optional<std::string> rootlessDefaultPath(const Utils::ListedProcess& process) {
  if (!process.environmentVariable("ROOTLESSKIT_STATE_DIR")) {
    return std::nullopt;
  }
  std::optional<std::string> directory = process.environmentVariable("XDG_CONFIG_HOME");
  if (!directory || directory->empty()) {
    std::optional<std::string> home = process.environmentVariable("HOME");
    if (!home || home->empty()) {
      return std::nullopt;  // such a daemon does not start
    }
    directory = *home + "/.config";
  }
  return *directory + "/docker/daemon.json";
}

// Root, or this program's effective user. A daemon of that user, started as root or given away
// by a set-user-id program, counts only when both its real and effective uid are trusted.
bool isTrustedUser(uid_t id) { return id == 0 || id == ::geteuid(); }

// The daemon's own view of itself, every fact read through the one handle that passed the
// checks of its program and owners.
std::optional<DaemonProcess> trustedDaemon(std::string_view pid) {
  std::optional<Utils::TrustedProcess> found =
      Utils::OpenTrustedProcess(pid, kDaemonProgram, isTrustedUser);
  if (!found) {
    return std::nullopt;
  }
  DaemonProcess daemon{std::move(found->commandLine), found->process.workingDirectory(),
                       std::nullopt};
  // Root's daemon reads the system's file whatever its environment says.
  if (found->owners.real == found->owners.effective && found->owners.effective != 0) {
    daemon.rootlessDefaultPath = rootlessDefaultPath(found->process);
  }
  return daemon;
}

}  // namespace

std::string getConfigFilePath() { return getLinuxConfigFilePath(); }

std::string getLinuxConfigFilePath() { return lookUpDaemonConfig().path; }

DaemonConfigChoice lookUpDaemonConfig() {
  std::string output = Command("bash", {"-c", "ps aux | grep dockerd | grep -v grep"}).output;
  DaemonConfigChoice choice = chooseConfigFilePath(output, systemProcessFacts());
  for (const std::string& line : choice.unexpectedLines) {
    base::WriteStdout("Unexpected format: " + base::EscapeControlCharacters(line) + "\n");
  }
  return choice;
}

ProcessFacts systemProcessFacts() { return {trustedDaemon}; }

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
  return Utils::IsProgramNamed(commandLine, kDaemonProgram);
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
    std::optional<DaemonProcess> daemon = facts.trustedDaemon(pid);
    if (!daemon) {
      continue;
    }
    fields.erase(fields.begin(), fields.begin() + kColumnsBeforeCommand);
    std::string commandLine = base::Join(fields, " ");
    // The line is not the process's word: its id may have passed to a daemon of root's since
    // the listing, whose trust must not go to the file the line names.
    if (namedConfigFile(commandLine) != namedConfigFile(daemon->commandLine)) {
      continue;
    }
    scan.pid = std::string(pid);
    scan.commandLine = std::move(commandLine);
    scan.daemon = std::move(daemon);
    break;
  }
  return scan;
}

std::optional<std::string> namedConfigFile(std::string_view commandLine) {
  const OptionMap options = parseCommand(commandLine);
  auto configFile = options.find(std::string(kConfigFileKey));
  if (configFile == options.end()) {
    return std::nullopt;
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

std::string configFilePathOf(std::string_view commandLine, std::string_view defaultPath) {
  return namedConfigFile(commandLine).value_or(std::string(defaultPath));
}

DaemonConfigChoice chooseConfigFilePath(std::string_view psOutput, const ProcessFacts& facts) {
  DaemonProcessScan scan = scanDaemonProcesses(psOutput, facts);
  DaemonConfigChoice choice;
  choice.unexpectedLines = std::move(scan.unexpectedLines);
  const bool rootless = scan.daemon && scan.daemon->rootlessDefaultPath;
  choice.service = rootless ? DockerService::User : DockerService::System;
  std::string defaultPath =
      rootless ? *scan.daemon->rootlessDefaultPath : std::string(kDefaultDaemonConfigPath);
  std::string path = configFilePathOf(scan.commandLine, defaultPath);
  if (!path.empty() && path.front() != '/') {
    // The daemon opened the path from its own working directory, not from ours.
    const std::optional<std::string> directory =
        scan.daemon ? scan.daemon->workingDirectory : std::nullopt;
    if (!directory || directory->empty() || directory->front() != '/') {
      path = std::string(kDefaultDaemonConfigPath);
    } else {
      path = (directory->back() == '/' ? *directory : *directory + "/") + path;
    }
  }
  choice.path = std::move(path);
  return choice;
}

}  // namespace app::Command::Mirror
