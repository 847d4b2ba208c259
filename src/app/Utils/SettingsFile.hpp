#pragma once

// The JSON settings files the program edits: the Docker daemon's daemon.json and the Docker
// client's config.json. A file is read into a settings map (a JSON object; every number held
// as a double), changed in memory, and replaced atomically by its serialised form.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Result.hpp"

namespace app::Utils {

// Always an object.
using SettingsMap = nlohmann::json;

// What differs between the daemon file (installation, removal) and the client file.
struct SettingsFileVariant {
  // Called afresh at every read and every write. A failure is handed on unchanged by a read
  // and as "获取配置文件路径失败: " and its text by a write.
  std::function<base::Result<std::string>()> lookupPath;
  bool noticeMissingFile = false;  // "文件不存在，路径：%s" in the warning style
  // The owner's own completion of the map before it is written, if any: the map is an object
  // by then, and what it leaves is checked for values JSON cannot carry.
  std::function<void(SettingsMap& map)> beforeWrite;
  mode_t newFileMode = 0644;  // before the umask
};

class SettingsFile {
 public:
  explicit SettingsFile(SettingsFileVariant variant) : variant_(std::move(variant)) {}

  // A missing file gives an empty map (after the variant's notice).
  base::Result<SettingsMap> readConfig() const;
  // Replaces the file atomically (AtomicFile.hpp); on failure the old file is as it was.
  base::Status writeConfig(SettingsMap map) const;

 private:
  SettingsFileVariant variant_;
};

// Creates the file's directory with its parents (0755) when it does not exist.
base::Status ensureDirectoryExists(std::string_view filePath);

// The file's text as a settings map (JsonReader.hpp); a top-level null is an empty map, any
// other value that is not an object an error naming its kind.
base::Result<SettingsMap> parseSettings(std::string_view text);
// The exact written form (JsonWriter.hpp): sorted keys, two-space indentation, no final line
// end. Values JSON cannot carry (NaN) come out as null; writeConfig refuses them instead.
std::string serialiseSettings(const SettingsMap& map);

}  // namespace app::Utils
