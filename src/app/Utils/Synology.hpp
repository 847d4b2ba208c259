#pragma once

// Reads the Synology system's key-value files. Missing files, keys and over-long lines give
// empty text; nothing is printed.

#include <string>
#include <string_view>

namespace app::Utils::Synology {

// majorversion "." minorversion of /etc.defaults/VERSION, each part empty when missing.
std::string GetDSMVersion();
// platform_name of /etc.defaults/synoinfo.conf.
std::string GetPlatform();
// The value of the first line that starts with "key=", quotes then blanks trimmed.
std::string getKeyValue(std::string_view filePath, std::string_view key);

}  // namespace app::Utils::Synology
