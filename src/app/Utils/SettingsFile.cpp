#include "app/Utils/SettingsFile.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app/Lib/Output.hpp"
#include "base/AtomicFile.hpp"
#include "base/Backup.hpp"
#include "base/ControlCharacters.hpp"
#include "base/FileIo.hpp"
#include "base/SystemError.hpp"
#include "base/Wipe.hpp"
#include "json/Reader.hpp"
#include "json/Writer.hpp"

namespace app::Utils {
namespace {

std::string kindOf(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    default:
      return std::string(value.type_name());
  }
}

// Zeroes every string value in place before the map is dropped. Keys stay: the map holds
// them as constants, and nothing secret is ever a key.
void wipeStrings(nlohmann::json& value) {
  if (value.is_string()) {
    base::Wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (nlohmann::json& member : value) {
      wipeStrings(member);
    }
  }
}

}  // namespace

base::Result<std::string> SettingsFile::lookupPath() {
  base::Result<std::string> path = variant_.lookupPath();
  if (!path) {
    return path;
  }
  if (std::optional<base::Error> changed = sameAsFirst(path.value())) {
    return *changed;
  }
  return path;
}

std::optional<base::Error> SettingsFile::sameAsFirst(const std::string& path) {
  if (!firstPath_) {
    firstPath_ = path;
    return std::nullopt;
  }
  if (*firstPath_ == path) {
    return std::nullopt;
  }
  refusal_ =
      base::Error{"the path changed from " + *firstPath_ + " to " + path + " during the run"};
  held_.reset();
  return refusal_;
}

base::Result<base::HeldPath*> SettingsFile::hold(const std::string& path) {
  if (refusal_) {
    return *refusal_;
  }
  if (held_) {
    return &*held_;
  }
  base::HoldFailure failure;
  base::Result<base::HeldPath> held = base::HoldPath(path, &failure);
  if (!held) {
    if (failure.unsafe) {
      refusal_ = held.error();
    }
    return held.error();
  }
  held_ = std::move(held).value();
  return &*held_;
}

base::Result<SettingsMap> SettingsFile::readConfig() {
  base::Result<std::string> lookedUp = variant_.lookupPath();
  if (!lookedUp) {
    return lookedUp.error();
  }
  const std::string& path = lookedUp.value();
  auto cannotAccess = [&](const base::Error& cause) {
    return base::Error{"无法访问配置文件 " + path + ": " + cause.message};
  };
  if (std::optional<base::Error> changed = sameAsFirst(path)) {
    return cannotAccess(*changed);
  }

  held_.reset();
  base::Result<base::HeldPath*> held = hold(path);
  if (!held) {
    return cannotAccess(held.error());
  }
  base::HoldFailure failure;
  base::Result<std::optional<base::OpenedFile>> opened =
      base::OpenHeldFile(*held.value(), &failure);
  if (!opened) {
    if (!failure.unsafe) {
      return base::Error::Wrap("读取配置文件失败: ", opened.error());
    }
    refusal_ = opened.error();
    held_.reset();
    return cannotAccess(opened.error());
  }
  if (!opened.value()) {
    if (variant_.noticeMissingFile) {
      Lib::printLine(Lib::styles::warning,
                     "文件不存在，路径：" + base::EscapeControlCharacters(path));
    }
    return SettingsMap::object();
  }

  std::string content;
  if (int error = base::ReadToEnd(opened.value()->fd.get(), content); error != 0) {
    return base::Error::Wrap("读取配置文件失败: ",
                             base::PathError("read", held.value()->path(), error));
  }
  base::Result<SettingsMap> map = parseSettings(content);
  if (!map) {
    return base::Error::Wrap("解析配置文件失败: ", map.error());
  }
  return map;
}

base::Result<std::optional<std::string>> SettingsFile::backupConfig() {
  if (!firstPath_) {
    return std::optional<std::string>();  // nothing was read
  }
  base::Result<base::HeldPath*> held = hold(*firstPath_);
  if (!held) {
    return held.error();
  }
  base::Result<std::optional<std::string>> backup = base::BackupHeldFile(*held.value());
  if (backup) {
    backup_ = backup.value();
  }
  return backup;
}

base::Status SettingsFile::writeConfig(SettingsMap map) {
  base::Result<std::string> lookedUp = variant_.lookupPath();
  if (!lookedUp) {
    return base::Error::Wrap("获取配置文件路径失败: ", lookedUp.error());
  }
  const std::string& path = lookedUp.value();
  if (std::optional<base::Error> changed = sameAsFirst(path)) {
    return base::Error::Wrap("获取配置文件路径失败: ", *changed);
  }

  base::Result<base::HeldPath*> held = hold(path);
  if (!held) {
    return base::Error::Wrap("写入配置文件失败: ", held.error());
  }
  if (base::Status made = ensureDirectoryExists(*held.value()); !made) {
    return base::Error::Wrap("创建目录失败: ", made.error());
  }

  if (map.is_null()) {
    map = SettingsMap::object();
  }
  if (!map.is_object()) {
    return base::Error{"序列化配置数据失败: the settings are " + kindOf(map) + ", not an object"};
  }
  if (variant_.beforeWrite) {
    variant_.beforeWrite(map);
  }
  if (std::optional<std::string> reason = json::FindUnwritableValue(map)) {
    return base::Error{"序列化配置数据失败: " + *reason};
  }

  // The client file's text carries encoded credentials: neither the text nor this copy of the
  // map outlives the write unwiped.
  std::string text = json::Write(map);
  base::Result<base::Replacement> written =
      base::ReplaceHeldFile(*held.value(), text, variant_.newFileMode, backup_);
  base::Wipe(text);
  wipeStrings(map);
  if (!written) {
    return base::Error::Wrap("写入配置文件失败: ", written.error());
  }
  if (written.value().inPlaceBackup) {
    Lib::printLine(Lib::styles::notice,
                   "配置文件是挂载点，无法整体替换，已在备份后原地改写，备份文件：",
                   base::EscapeControlCharacters(*written.value().inPlaceBackup));
  }
  return {};
}

base::Status ensureDirectoryExists(base::HeldPath& file) {
  return base::MakeMissingDirectories(file);
}

base::Result<SettingsMap> parseSettings(std::string_view text) {
  base::Result<nlohmann::json> value = json::Read(text);
  if (!value) {
    return value.error();
  }
  if (value.value().is_null()) {
    return SettingsMap::object();
  }
  if (!value.value().is_object()) {
    return base::Error{"the top-level value is " + kindOf(value.value()) + ", not an object"};
  }
  return std::move(value).value();
}

std::string serialiseSettings(const SettingsMap& map) { return json::Write(map); }

}  // namespace app::Utils
