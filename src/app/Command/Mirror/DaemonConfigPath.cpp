#include "app/Command/Mirror/DaemonConfigPath.hpp"

#include <utility>

#include "app/Command/Mirror/PrintingRunner.hpp"
#include "base/Stream.hpp"
#include "base/Strings.hpp"
#include "base/WhiteSpace.hpp"

namespace app::Command::Mirror {
namespace {

// `ps aux` prints ten columns before the command: user, pid, %cpu, %mem, vsz, rss, tty, stat,
// start and time. A shorter line is not a process line.
constexpr std::size_t kColumnsBeforeCommand = 10;

constexpr std::string_view kConfigFileKey = "config-file";

// The entry one token makes in the option map; position counts the program as 0.
std::pair<std::string, std::string> entryOf(std::string_view token, std::size_t position) {
  if (token.substr(0, 2) == "--") {
    std::string_view option = token.substr(2);
    std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) return {std::string(option), ""};
    return {std::string(option.substr(0, equals)), std::string(option.substr(equals + 1))};
  }
  if (token.substr(0, 1) == "-") {
    return {std::string(token.substr(1)), ""};
  }
  return {"arg" + std::to_string(position), std::string(token)};
}

}  // namespace

std::string getConfigFilePath() { return getLinuxConfigFilePath(); }

std::string getLinuxConfigFilePath() {
  std::string output = RunPrintingFailure("bash", {"-c", "ps aux | grep dockerd | grep -v grep"});
  DaemonConfigChoice choice = chooseConfigFilePath(output);
  for (const std::string& line : choice.unexpectedLines) {
    base::WriteStdout("Unexpected format: " + line + "\n");
  }
  return std::move(choice.path);
}

OptionMap parseCommand(std::string_view commandLine) {
  std::vector<std::string_view> tokens = base::SplitFields(commandLine);
  OptionMap options;
  if (tokens.empty()) return options;
  options["program"] = std::string(tokens[0]);
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    auto [key, value] = entryOf(tokens[i], i);
    options[std::move(key)] = std::move(value);  // a later entry replaces an earlier one
  }
  return options;
}

DaemonProcessScan scanDaemonProcesses(std::string_view psOutput) {
  DaemonProcessScan scan;
  for (std::string_view line : base::SplitAt(psOutput, '\n')) {
    std::vector<std::string_view> fields = base::SplitFields(line);
    if (fields.empty()) continue;
    if (fields.size() <= kColumnsBeforeCommand) {
      scan.unexpectedLines.emplace_back(line);
      continue;
    }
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
    if (entryOf(tokens[i], i).first != kConfigFileKey) continue;
    if (tokens[i] == "--config-file" && i + 1 < tokens.size()) {
      return std::string(tokens[i + 1]);
    }
    break;
  }
  return configFile->second;
}

DaemonConfigChoice chooseConfigFilePath(std::string_view psOutput) {
  DaemonProcessScan scan = scanDaemonProcesses(psOutput);
  return {configFilePathOf(scan.commandLine), std::move(scan.unexpectedLines)};
}

}  // namespace app::Command::Mirror
