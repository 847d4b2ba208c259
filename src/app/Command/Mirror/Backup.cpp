#include "app/Command/Mirror/Backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "base/SystemError.hpp"

namespace app::Command::Mirror {
namespace {

// Removes the half-made backup unless the copy was completed.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (!kept_) {
      ::unlink(path_.c_str());
    }
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

std::string backupPath(std::string_view path, const std::tm& localTime) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, ".bak-%Y%m%d-%H%M%S", &localTime);
  return std::string(path) + stamp;
}

base::Result<std::optional<std::string>> backupFile(std::string_view pathView) {
  const std::string path(pathView);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return std::optional<std::string>();
    }
    return base::PathError("stat", path, errno);
  }
  // A directory gives "read PATH: is a directory" here.
  base::Result<std::string> content = base::ReadWholeFile(path);
  if (!content) {
    return content.error();
  }

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string copyPath = backupPath(path, local);

  base::FileDescriptor copy(
      ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!copy.valid()) {
    return base::PathError("open", copyPath, errno);
  }
  PartialFile partial(copyPath);
  if (int error = base::WriteAll(copy.get(), content.value()); error != 0) {
    return base::PathError("write", copyPath, error);
  }
  // Set after creation, so the umask cannot narrow the old file's mode.
  if (::fchmod(copy.get(), info.st_mode & 07777) != 0) {
    return base::PathError("chmod", copyPath, errno);
  }
  // The original is replaced right after this; the copy must be on disk before that.
  if (::fsync(copy.get()) != 0) {
    return base::PathError("sync", copyPath, errno);
  }
  if (copy.close() != 0) {
    return base::PathError("close", copyPath, errno);
  }
  partial.keep();
  return std::optional<std::string>(std::move(copyPath));
}

}  // namespace app::Command::Mirror
