#pragma once

// The JSON settings files the program edits: the Docker daemon's daemon.json and the Docker
// client's config.json. A file is read into a settings map (a JSON object; every number held
// as a double), changed in memory, and replaced atomically by its serialised form.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/Value.hpp"

#include "base/DirectoryLock.hpp"
#include "base/Result.hpp"
#include "base/SafePath.hpp"

namespace app::Utils {

// Always an object.
using SettingsMap = json::Value;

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

// The command's change to the settings: applied to the map handed to writeConfig and, when
// another program replaced the file since it was read, once more to the file's fresh content.
// It is called for the map that is finally written last.
using SettingsChange = std::function<void(SettingsMap& map)>;

// One read and one write of a file, in that order, by one command. The path is looked up
// afresh at every step, and every answer must be the first one: a daemon that names another file
// half-way stops the command instead of sending the write elsewhere. The read resolves the
// path safely (base/SafePath.hpp) and keeps the file's directory open; the backup and the write
// happen there, so the file read is the file replaced.
//
// From the read to the write the file's directory is locked (base/DirectoryLock.hpp), so two
// runs of this program take turns; a run that has to wait says so in a notice line. Other programs
// do not take the lock: just before the replacement the file's version is compared with the one
// read, and when another program has changed the file meanwhile it is read again and the change
// applied to what it holds now, with a notice line.
class SettingsFile {
 public:
  explicit SettingsFile(SettingsFileVariant variant) : variant_(std::move(variant)) {}

  // The variant's lookup, for a command that shows the path before it reads the file.
  base::Result<std::string> lookupPath();
  // A missing file gives an empty map (after the variant's notice). What a killed run left
  // beside the file is dealt with first: its temporary files go, and a rewrite in place it left
  // half-done is completed from its journal, with a notice line.
  base::Result<SettingsMap> readConfig();
  // A copy of the file that was read, beside it (base/Backup.hpp); no path when there is none.
  base::Result<std::optional<std::string>> backupConfig();
  // Applies the change to the map (the content read, or what replaces it) and replaces the
  // file atomically (base/AtomicFile.hpp); on failure the old file is as it was. A file that is
  // a mount point is rewritten in place after a backup, with a notice line. Fresh content of
  // another program's that cannot be read or parsed fails the write, and nothing is written.
  base::Status writeConfig(SettingsMap map, const SettingsChange& change);

  // The command has decided not to write: the file's directory is let go, so that the next
  // run need not wait for this one's restart question.
  void release() { unlock(); }

  // The last lookup named a path the program will not touch: another user could steer it, or
  // it is not the path the first lookup answered. Nothing is offered, backed up or written.
  bool pathRefused() const { return refusal_.has_value(); }

 private:
  // Nothing for the first answer of the lookup and for the same one again; the refusal for any
  // other.
  std::optional<base::Error> sameAsFirst(const std::string& path);
  // The path held open since the read, or held now.
  base::Result<base::HeldPath*> hold(const std::string& path);
  // Holds the path with its directory locked: the path is walked again once the lock is had,
  // since the run that held it before may have made the directories on the way.
  base::Result<base::HeldPath*> holdLocked(const std::string& path);
  // Reads the held file into a map and notes its version. A missing file gives an empty map,
  // after the variant's notice when `notice` is set.
  base::Result<SettingsMap> readHeld(const std::string& path, bool notice);
  void unlock();
  // Before the read, with the directory locked: removes the temporary files a killed run left
  // beside the file, and completes a rewrite in place a killed run left half-done, with a
  // notice line naming the file and its backup.
  base::Status mendInterruptedWrites(const base::HeldPath& held);
  // Another program has replaced or changed the file since it was read: the map becomes what
  // the file holds now, with the change made on it again, and a notice line says so.
  base::Status reapplyChange(const std::string& path, SettingsMap& map,
                             const SettingsChange& change);

  SettingsFileVariant variant_;
  std::optional<std::string> firstPath_;
  std::optional<base::HeldPath> held_;
  std::optional<std::string> backup_;  // the copy backupConfig made, which the write may need
  std::optional<base::Error> refusal_;
  // The version of the file the map was read from, also when it could not be parsed; none
  // when the file could not be reached.
  std::optional<base::FileVersion> readVersion_;
  base::DirectoryLock lock_;      // on the deepest directory of the path that existed at the read
  base::DirectoryLock madeLock_;  // on the file's own directory, when the write had to make it
  bool waitTold_ = false;         // the run has said once that it waits for the lock
};

// Creates the held file's missing directories (0755), judged like those found on the way.
base::Status ensureDirectoryExists(base::HeldPath& file);

// The file's text as a settings map (json/Reader.hpp); a top-level null is an empty map, any
// other value that is not an object an error naming its kind.
base::Result<SettingsMap> parseSettings(std::string_view text);
// The exact written form (json/Writer.hpp): sorted keys, two-space indentation, no final line
// end. Values JSON cannot carry (NaN) come out as null; writeConfig refuses them instead.
std::string serialiseSettings(const SettingsMap& map);

}  // namespace app::Utils
