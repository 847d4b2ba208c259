#include "app/Utils/SettingsFile.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app/Lib/Output.hpp"
#include "base/AtomicFile.hpp"
#include "base/Backup.hpp"
#include "base/ControlCharacters.hpp"
#include "base/FileIo.hpp"
#include "base/RewriteJournal.hpp"
#include "base/SystemError.hpp"
#include "base/Wipe.hpp"
#include "json/Reader.hpp"
#include "json/Release.hpp"
#include "json/Writer.hpp"

namespace app::Utils {
namespace {

std::string kindOf(const SettingsMap& value) {
  switch (value.type()) {
    case SettingsMap::value_t::array:
      return "an array";
    case SettingsMap::value_t::string:
      return "a string";
    case SettingsMap::value_t::boolean:
      return "a boolean";
    case SettingsMap::value_t::number_integer:
    case SettingsMap::value_t::number_unsigned:
    case SettingsMap::value_t::number_float:
      return "a number";
    default:
      return std::string(value.type_name());
  }
}

// Zeroes every string value in place before the map is dropped. Keys stay: the map holds
// them as constants, and nothing secret is ever a key. It takes no memory, so it can run while
// memory has run out.
void wipeStrings(SettingsMap& value) {
  if (auto* text = value.get_ptr<SettingsMap::string_t*>()) {
    base::Wipe(*text);
  } else if (auto* elements = value.get_ptr<SettingsMap::array_t*>()) {
    for (SettingsMap& element : *elements) {
      wipeStrings(element);
    }
  } else if (auto* members = value.get_ptr<SettingsMap::object_t*>()) {
    for (auto& member : *members) {
      wipeStrings(member.second);
    }
  }
}

// The settings a JSON value read makes: a top-level null is an empty map, any other value that
// is not an object an error naming its kind.
base::Result<SettingsMap> settingsFrom(base::Result<SettingsMap> value) {
  if (!value) {
    return value.error();
  }
  if (value.value().is_null()) {
    return SettingsMap::object();
  }
  if (!value.value().is_object()) {
    return base::Error{"the top-level value is " + kindOf(value.value()) + ", not an object"};
  }
  return value;
}

// A run that finds the directory changed under it every time it has waited for the lock gives
// up waiting and reads what is there.
constexpr int kLockAttempts = 5;
// How often a write that another program keeps outrunning reads the file again.
constexpr int kRereadAttempts = 5;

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

base::Result<base::HeldPath*> SettingsFile::holdLocked(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    base::Result<base::HeldPath*> held = hold(path);
    if (!held || lock_.isOn(held.value()->directory.get()) || attempt == kLockAttempts) {
      return held;
    }
    lock_.release();
    lock_ = base::DirectoryLock::Take(held.value()->directory.get(), [&] {
      if (!waitTold_) {
        Lib::printLine(Lib::styles::notice, "另一个进程正在修改配置文件，等待其完成后继续：",
                       base::EscapeControlCharacters(path));
        waitTold_ = true;
      }
    });
    if (!lock_.held()) {
      return held;  // nothing to wait for here; the version check still guards the file
    }
    held_.reset();
  }
}

void SettingsFile::unlock() {
  madeLock_.release();
  lock_.release();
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
  unlock();
  readVersion_.reset();
  base::Result<base::HeldPath*> held = holdLocked(path);
  if (!held) {
    return cannotAccess(held.error());
  }
  if (base::Status mended = mendInterruptedWrites(*held.value()); !mended) {
    return mended.error();
  }
  return readHeld(path, variant_.noticeMissingFile);
}

base::Status SettingsFile::mendInterruptedWrites(const base::HeldPath& held) {
  base::RemoveLeftTemporaryFiles(held);
  base::Result<std::optional<std::string>> completed = base::CompleteInterruptedRewrite(held);
  if (!completed) {
    return base::Error::Wrap("读取配置文件失败: ", completed.error());
  }
  if (completed.value()) {
    Lib::printLine(Lib::styles::notice, "配置文件上次原地改写时被中断，已按改写记录完成改写：",
                   base::EscapeControlCharacters(held.path()) + "，备份文件：",
                   base::EscapeControlCharacters(*completed.value()));
  }
  return {};
}

base::Result<SettingsMap> SettingsFile::readHeld(const std::string& path, bool notice) {
  const base::HeldPath& held = *held_;
  base::HoldFailure failure;
  base::Result<std::optional<base::OpenedFile>> opened = base::OpenHeldFile(held, &failure);
  if (!opened) {
    if (!failure.unsafe) {
      return base::Error::Wrap("读取配置文件失败: ", opened.error());
    }
    refusal_ = opened.error();
    held_.reset();
    unlock();
    return base::Error{"无法访问配置文件 " + path + ": " + opened.error().message};
  }
  if (!opened.value()) {
    readVersion_ = base::FileVersion{};
    if (notice) {
      Lib::printLine(Lib::styles::warning,
                     "文件不存在，路径：" + base::EscapeControlCharacters(path));
    }
    return SettingsMap::object();
  }
  // Taken before the content is read: a change made while it is read shows in the next look.
  readVersion_ = base::FileVersion::Of(opened.value()->status);

  int readError = 0;
  base::Result<SettingsMap> map = settingsFrom(json::ReadFile(opened.value()->fd.get(), readError));
  if (readError != 0) {
    return base::Error::Wrap("读取配置文件失败: ", base::PathError("read", held.path(), readError));
  }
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

base::Status SettingsFile::writeConfig(SettingsMap map, const SettingsChange& change) {
  // The lock goes with the write, however it ends; what was read is then no longer current.
  struct Unlocked {
    SettingsFile& file;
    ~Unlocked() {
      file.unlock();
      file.readVersion_.reset();
    }
  } unlocked{*this};
  // The client file's text carries encoded credentials: the map does not outlive the write
  // unwiped, whichever way it ends. Its text is never held whole: it is written in pieces
  // through one buffer (json::WriteTo), wiped when the writing ends.
  struct Wiped {
    SettingsMap& map;
    ~Wiped() {
      try {
        wipeStrings(map);
      } catch (...) {  // a wipe changes no capacity: nothing here throws
      }
      json::Release(map);  // also when memory has run out
    }
  } wiped{map};

  base::Result<std::string> lookedUp = variant_.lookupPath();
  if (!lookedUp) {
    return base::Error::Wrap("获取配置文件路径失败: ", lookedUp.error());
  }
  const std::string& path = lookedUp.value();
  if (std::optional<base::Error> changed = sameAsFirst(path)) {
    return base::Error::Wrap("获取配置文件路径失败: ", *changed);
  }

  base::Result<base::HeldPath*> holding = held_ ? hold(path) : holdLocked(path);
  if (!holding) {
    return base::Error::Wrap("写入配置文件失败: ", holding.error());
  }
  base::HeldPath& held = *holding.value();
  if (base::Status made = ensureDirectoryExists(held); !made) {
    return base::Error::Wrap("创建目录失败: ", made.error());
  }
  if (lock_.held() && !lock_.isOn(held.directory.get())) {
    // The file's directory was made just now, below the one locked since the read.
    madeLock_ = base::DirectoryLock::Take(held.directory.get());
  }

  if (map.is_null()) {
    map = SettingsMap::object();
  }
  if (!map.is_object()) {
    return base::Error{"序列化配置数据失败: the settings are " + kindOf(map) + ", not an object"};
  }
  if (change) {
    change(map);
  }
  for (int attempt = 0;; ++attempt) {
    if (variant_.beforeWrite) {
      variant_.beforeWrite(map);
    }
    if (std::optional<std::string> reason = json::FindUnwritableValue(map)) {
      return base::Error{"序列化配置数据失败: " + *reason};
    }
    const base::Content text{[&](const base::Content::Put& put) { return json::WriteTo(map, put); },
                             [&] { return json::WrittenSize(map); }};
    base::Result<base::Replacement> written =
        base::ReplaceHeldFile(held, text, variant_.newFileMode, backup_, readVersion_);
    if (!written) {
      return base::Error::Wrap("写入配置文件失败: ", written.error());
    }
    if (!written.value().outdated) {
      if (written.value().inPlaceBackup) {
        Lib::printLine(Lib::styles::notice,
                       "配置文件是挂载点，无法整体替换，已在备份后原地改写，备份文件：",
                       base::EscapeControlCharacters(*written.value().inPlaceBackup));
      }
      return {};
    }
    if (attempt == kRereadAttempts) {
      return base::Error{"写入配置文件失败: " + path + " 一再被其他程序修改，未写入"};
    }
    if (base::Status reapplied = reapplyChange(path, map, change); !reapplied) {
      return reapplied;
    }
  }
}

base::Status SettingsFile::reapplyChange(const std::string& path, SettingsMap& map,
                                         const SettingsChange& change) {
  wipeStrings(map);
  base::Result<SettingsMap> fresh = readHeld(path, false);
  if (!fresh) {
    return base::Error::Wrap("配置文件已被其他程序修改，", fresh.error());
  }
  map = std::move(fresh).value();
  if (change) {
    change(map);
  }
  Lib::printLine(Lib::styles::notice,
                 "配置文件已被其他程序修改，已在其最新内容上重新应用本次更改：",
                 base::EscapeControlCharacters(path));
  return {};
}

base::Status ensureDirectoryExists(base::HeldPath& file) {
  return base::MakeMissingDirectories(file);
}

base::Result<SettingsMap> parseSettings(std::string_view text) {
  return settingsFrom(json::Read(text));
}

std::string serialiseSettings(const SettingsMap& map) { return json::Write(map); }

}  // namespace app::Utils
