#include "app/Utils/Synology.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "app/Utils/FileDescriptor.hpp"
#include "app/Utils/Text.hpp"

namespace app::Utils {
namespace {

constexpr const char* kVersionFile = "/etc.defaults/VERSION";
constexpr const char* kInfoFile = "/etc.defaults/synoinfo.conf";
// Lines longer than this (line feed not counted) end the reading, as if the file ended there.
constexpr std::size_t kMaxLineLength = 65535;

std::string_view trimQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The value when the line assigns the key: quotes are trimmed before blanks, so a blank before
// an opening quote keeps that quote.
std::optional<std::string> valueOf(std::string_view line, std::string_view prefix) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(TrimSpace(trimQuotes(line.substr(prefix.size()))));
}

}  // namespace

std::string Synology::GetDSMVersion() {
  std::string major = getKeyValue(kVersionFile, "majorversion");
  std::string minor = getKeyValue(kVersionFile, "minorversion");
  return major + "." + minor;
}

std::string Synology::GetPlatform() { return getKeyValue(kInfoFile, "platform_name"); }

std::string Synology::getKeyValue(std::string_view filePath, std::string_view key) {
  FileDescriptor file(::open(std::string(filePath).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return "";
  const std::string prefix = std::string(key) + "=";

  std::string pending;  // bytes read but not yet taken as lines
  char buffer[65536];
  while (true) {
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (line.size() > kMaxLineLength) return "";
      if (std::optional<std::string> value = valueOf(line, prefix)) return *value;
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLineLength) return "";

    ssize_t length = ::read(file.get(), buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    if (length == 0) {
      // The last line needs no line feed.
      return pending.empty() ? "" : valueOf(pending, prefix).value_or("");
    }
    pending.append(buffer, static_cast<std::size_t>(length));
  }
}

}  // namespace app::Utils
