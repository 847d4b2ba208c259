#pragma once

// Where the running Docker daemon keeps its configuration file: the value of its
// --config-file option, found in the process list, or /etc/docker/daemon.json. Asked anew at
// every call; the process query goes through the printing runner.

#include <map>
#include <string>
#include <string_view>

namespace app::Command::Mirror {

using OptionMap = std::map<std::string, std::string>;

std::string getConfigFilePath();
std::string getLinuxConfigFilePath();
// "program", option names without their dashes, and "argN" for positional tokens.
OptionMap parseCommand(std::string_view commandLine);

}  // namespace app::Command::Mirror
