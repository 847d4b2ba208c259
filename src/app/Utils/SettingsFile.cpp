#include "app/Utils/SettingsFile.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app/Lib/Output.hpp"
#include "base/AtomicFile.hpp"
#include "base/FileIo.hpp"
#include "base/FilePath.hpp"
#include "base/SystemError.hpp"
#include "json/Reader.hpp"
#include "json/Writer.hpp"

namespace app::Utils {
namespace {

constexpr mode_t kDirectoryMode = 0755;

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

bool isDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates every missing directory of the path from the top down. The error names the
// directory that could not be made.
base::Status makeDirectories(const std::string& directory) {
  std::size_t from = directory.front() == '/' ? 1 : 0;
  while (true) {
    std::size_t slash = directory.find('/', from);
    std::string prefix = directory.substr(0, slash);
    if (::mkdir(prefix.c_str(), kDirectoryMode) != 0) {
      int error = errno;
      if (!isDirectory(prefix)) {
        return base::PathError("mkdir", prefix, error == EEXIST ? ENOTDIR : error);
      }
    }
    if (slash == std::string::npos) {
      return {};
    }
    from = slash + 1;
  }
}

}  // namespace

base::Result<SettingsMap> SettingsFile::readConfig() const {
  base::Result<std::string> lookedUp = variant_.lookupPath();
  if (!lookedUp) {
    return lookedUp.error();
  }
  const std::string& path = lookedUp.value();

  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    // ENOTDIR: a directory on the way is a file, so the file cannot exist either.
    if (error == ENOENT || error == ENOTDIR) {
      if (variant_.noticeMissingFile) {
        Lib::printLine(Lib::styles::warning, "文件不存在，路径：" + path);
      }
      return SettingsMap::object();
    }
    return base::Error{"无法访问配置文件 " + path + ": " +
                       base::PathError("stat", path, error).message};
  }

  base::Result<std::string> content = base::ReadWholeFile(path);
  if (!content) {
    return base::Error::Wrap("读取配置文件失败: ", content.error());
  }
  base::Result<SettingsMap> map = parseSettings(content.value());
  if (!map) {
    return base::Error::Wrap("解析配置文件失败: ", map.error());
  }
  return map;
}

base::Status SettingsFile::writeConfig(SettingsMap map) const {
  base::Result<std::string> lookedUp = variant_.lookupPath();
  if (!lookedUp) {
    return base::Error::Wrap("获取配置文件路径失败: ", lookedUp.error());
  }
  const std::string& path = lookedUp.value();

  if (base::Status made = ensureDirectoryExists(path); !made) {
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

  if (base::Status written =
          base::WriteFileAtomically(path, json::Write(map), variant_.newFileMode);
      !written) {
    return base::Error::Wrap("写入配置文件失败: ", written.error());
  }
  return {};
}

base::Status ensureDirectoryExists(std::string_view filePath) {
  const std::string directory = base::DirectoryOf(filePath);
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0 || errno != ENOENT) {
    // Present, or not to be judged here: the write that follows reports any real problem.
    return {};
  }
  return makeDirectories(directory);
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
