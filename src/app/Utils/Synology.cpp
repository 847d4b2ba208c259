#include "app/Utils/Synology.hpp"

#include <fcntl.h>

#include <optional>

#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "base/WhiteSpace.hpp"

namespace app::Utils::Synology {
namespace {

constexpr const char* kVersionFile = "/etc.defaults/VERSION";
constexpr const char* kInfoFile = "/etc.defaults/synoinfo.conf";
// Lines longer than this (line feed not counted) end the reading, as if the file ended there.
constexpr std::size_t kMaxLineLength = 65535;

std::string_view trimQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == '"') {
    text.remove_suffix(1);
  }
  return text;
}

// The value when the line assigns the key: quotes are trimmed before blanks, so a blank before
// an opening quote keeps that quote.
std::optional<std::string> valueOf(std::string_view line, std::string_view prefix) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (line.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  return std::string(base::TrimSpace(trimQuotes(line.substr(prefix.size()))));
}

}  // namespace

std::string GetDSMVersion() {
  std::string major = getKeyValue(kVersionFile, "majorversion");
  std::string minor = getKeyValue(kVersionFile, "minorversion");
  return major + "." + minor;
}

std::string GetPlatform() { return getKeyValue(kInfoFile, "platform_name"); }

std::string getKeyValue(std::string_view filePath, std::string_view key) {
  base::FileDescriptor file(::open(std::string(filePath).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return "";
  }
  const std::string prefix = std::string(key) + "=";

  std::string pending;  // bytes read but not yet taken as lines
  std::optional<std::string> found;
  bool tooLong = false;
  const int error = base::ReadEach(file.get(), [&](std::string_view piece) {
    pending += piece;
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (line.size() > kMaxLineLength) {
        tooLong = true;
        return false;
      }
      if ((found = valueOf(line, prefix))) {
        return false;
      }
    }
    pending.erase(0, start);
    tooLong = pending.size() > kMaxLineLength;
    return !tooLong;
  });
  if (found) {
    return *found;
  }
  if (tooLong || error != 0) {
    return "";
  }
  // The last line needs no line feed.
  return pending.empty() ? "" : valueOf(pending, prefix).value_or("");
}

}  // namespace app::Utils::Synology
