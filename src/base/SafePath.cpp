#include "base/SafePath.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <vector>

#include "base/FileIo.hpp"
#include "base/Strings.hpp"
#include "base/SystemError.hpp"

namespace base {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// A failure carried out of the walk, with the kind the caller tells apart.
Error failWith(HoldFailure* failure, Error error, bool unsafe) {
  if (failure != nullptr) {
    *failure = HoldFailure{error, unsafe};
  }
  return error;
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string joined(const std::vector<std::string>& elements) {
  std::string path;
  for (const std::string& element : elements) {
    path += "/" + element;
  }
  return path.empty() ? "/" : path;
}

std::string childPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path != "/") {
    path += '/';
  }
  path += name;
  return path;
}

// Why an element may not lead to the file, or nothing when it may. `in` is the status of the
// directory the element was found in.
std::optional<std::string> distrust(const struct stat& element, const std::string& path,
                                    const struct stat* in) {
  const bool link = S_ISLNK(element.st_mode);
  // An element that belongs to someone else is theirs to change or to point elsewhere. For the
  // file itself this matters only in a shared directory, where anyone may put it there.
  const bool needsOwner =
      link || S_ISDIR(element.st_mode) ||
      (in != nullptr && (in->st_mode & S_ISVTX) && (in->st_mode & kWritableByOthers));
  if (needsOwner && !TrustedOwner(element.st_uid)) {
    return (link ? "link " : "") + path + " is owned by uid " + std::to_string(element.st_uid);
  }
  if (S_ISDIR(element.st_mode) && (element.st_mode & kWritableByOthers) &&
      !(element.st_mode & S_ISVTX)) {
    return path + " is writable by group or others (mode " + modeText(element.st_mode) + ")";
  }
  return std::nullopt;
}

Error unsafePath(const std::string& why) { return Error{"unsafe path: " + why}; }

Error notRegular(const std::string& path) { return NotRegularFile(path); }

Result<std::string> readLinkAt(int directory, const std::string& name, std::string_view shown) {
  std::vector<char> buffer(256);
  while (true) {
    ssize_t length = ::readlinkat(directory, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      return PathError("readlink", shown, errno);
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Opens a directory found in another one (or the root), never through a link, and judges it.
struct OpenedDirectory {
  FileDescriptor fd;
  struct stat status {};
};
Result<OpenedDirectory> enterDirectory(int from, const char* name, const std::string& shown,
                                       const struct stat* in, HoldFailure* failure) {
  OpenedDirectory opened;
  opened.fd.reset(::openat(from, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.fd.valid() || ::fstat(opened.fd.get(), &opened.status) != 0) {
    return failWith(failure, PathError("stat", shown, errno), false);
  }
  if (std::optional<std::string> why = distrust(opened.status, shown, in)) {
    return failWith(failure, unsafePath(*why), true);
  }
  return opened;
}

void splitInto(std::deque<std::string>& queue, std::string_view path) {
  std::vector<std::string> elements;
  for (std::string_view element : SplitAt(path, '/')) {
    if (!element.empty() && element != ".") {
      elements.emplace_back(element);
    }
  }
  queue.insert(queue.begin(), elements.begin(), elements.end());
}

// What is left of the path once an element does not exist: the directories to make and the
// file's name. A ".." there undoes the directory before it, which will be made right here.
void setMissing(HeldPath& held, std::deque<std::string>& rest) {
  for (std::string& element : rest) {
    if (element == ".." && !held.missing.empty()) {
      held.missing.pop_back();
    } else {
      held.missing.push_back(std::move(element));
    }
  }
  if (held.missing.empty()) {
    held.name.assign(1, '.');  // the path ends at the held directory itself
    return;
  }
  held.name = std::move(held.missing.back());
  held.missing.pop_back();
}

bool isShared(const struct stat& directory) {
  return (directory.st_mode & S_ISVTX) && (directory.st_mode & kWritableByOthers);
}

// The elements the walk goes through, in order: those of the working directory first when the
// path is relative.
Status listElements(std::deque<std::string>& queue, std::string_view given, HoldFailure* failure) {
  std::string start;
  if (given.front() != '/') {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      return failWith(failure, PathError("getcwd", given, errno), false);
    }
    start = cwd.data();
  }
  splitInto(queue, std::string(given));
  splitInto(queue, start);
  return {};
}

// The walk's step at "..": the parent of the current directory, judged like any other (at the
// root, the root itself).
Status stepUp(OpenedDirectory& current, std::vector<std::string>& at, const std::string& here,
              HoldFailure* failure) {
  Result<OpenedDirectory> parent =
      enterDirectory(current.fd.get(), "..", here + "/..", nullptr, failure);
  if (!parent) {
    return parent.error();
  }
  current = std::move(parent).value();
  if (!at.empty()) {
    at.pop_back();
  }
  return {};
}

// The walk's step at a link, `name` in the current directory (shown as path): its target goes
// in front of the elements still to walk, and an absolute target starts again at the root.
Status followLink(OpenedDirectory& current, std::vector<std::string>& at,
                  std::deque<std::string>& queue, const std::string& name, const std::string& path,
                  std::string_view given, HoldFailure* failure) {
  Result<std::string> target = readLinkAt(current.fd.get(), name, path);
  if (!target) {
    return failWith(failure, target.error(), false);
  }
  if (target.value().empty()) {
    return failWith(failure, PathError("stat", given, ENOENT), false);
  }
  splitInto(queue, target.value());
  if (target.value().front() == '/') {
    Result<OpenedDirectory> top = enterDirectory(AT_FDCWD, "/", "/", nullptr, failure);
    if (!top) {
      return top.error();
    }
    current = std::move(top).value();
    at.clear();
  }
  return {};
}

}  // namespace

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

bool IsPrivateDirectory(std::string_view path) {
  Result<HeldPath> held = HoldPath(path);
  if (!held || !held.value().missing.empty() || held.value().unreachable != 0) {
    return false;
  }
  // The last element was judged on the way like every other, and a link there followed; it is
  // looked at once more, and for being a directory that is not shared.
  const HeldPath& directory = held.value();
  struct stat status {};
  if (::fstatat(directory.directory.get(), directory.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return false;
  }
  return S_ISDIR(status.st_mode) && !distrust(status, directory.path(), nullptr) &&
         !isShared(status);
}

std::string HeldPath::path() const {
  std::string path = directoryPath;
  for (const std::string& element : missing) {
    path = childPath(path, element);
  }
  return name.empty() ? path : childPath(path, name);
}

std::string HeldPath::pathOf(std::string_view entry) const {
  std::string path = directoryPath;
  for (const std::string& element : missing) {
    path = childPath(path, element);
  }
  return childPath(path, entry);
}

Result<HeldPath> HoldPath(std::string_view given, HoldFailure* failure) {
  HeldPath held;
  if (given.empty()) {
    return held;  // names no file: nothing to read, and a write reports the empty name
  }
  std::deque<std::string> queue;
  if (Status listed = listElements(queue, given, failure); !listed) {
    return listed.error();
  }

  Result<OpenedDirectory> root = enterDirectory(AT_FDCWD, "/", "/", nullptr, failure);
  if (!root) {
    return root.error();
  }
  OpenedDirectory current = std::move(root).value();
  std::vector<std::string> at;  // the current directory's elements
  int links = 0;

  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    const std::string here = joined(at);
    if (name == "..") {
      if (Status up = stepUp(current, at, here, failure); !up) {
        return up.error();
      }
      continue;
    }
    const std::string path = childPath(here, name);
    struct stat status {};
    if (::fstatat(current.fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return failWith(failure, PathError("stat", given, errno), false);
      }
      queue.push_front(std::move(name));
      setMissing(held, queue);
      break;
    }
    if (std::optional<std::string> why = distrust(status, path, &current.status)) {
      return failWith(failure, unsafePath(*why), true);
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxLinks) {
        return failWith(failure, PathError("stat", given, ELOOP), false);
      }
      if (Status followed = followLink(current, at, queue, name, path, given, failure); !followed) {
        return followed.error();
      }
      continue;
    }
    if (queue.empty()) {
      held.name = std::move(name);
      break;
    }
    if (!S_ISDIR(status.st_mode)) {
      // A file where a directory should be: nothing below it can exist.
      queue.push_front(std::move(name));
      setMissing(held, queue);
      held.unreachable = ENOTDIR;
      break;
    }
    Result<OpenedDirectory> next =
        enterDirectory(current.fd.get(), name.c_str(), path, &current.status, failure);
    if (!next) {
      return next.error();
    }
    current = std::move(next).value();
    at.push_back(std::move(name));
  }
  if (held.name.empty()) {
    held.name.assign(1, '.');  // the path ends at a directory ("/", or a last "..")
  }
  held.directoryPath = joined(at);
  held.shared = isShared(current.status);
  held.directory = std::move(current.fd);
  return held;
}

Status MakeMissingDirectories(HeldPath& held) {
  while (held.unreachable == 0 && !held.missing.empty()) {
    const std::string& name = held.missing.front();
    const std::string path = childPath(held.directoryPath, name);
    struct stat in {};
    if (::fstat(held.directory.get(), &in) != 0) {
      return PathError("stat", held.directoryPath, errno);
    }
    if (::mkdirat(held.directory.get(), name.c_str(), kDirectoryMode) == 0) {
      // The new directory lasts only once its name in the parent is on disk.
      if (int error = SyncDirectory(held.directory.get()); error != 0) {
        return PathError("sync", held.directoryPath, error);
      }
    } else if (errno != EEXIST) {
      return PathError("mkdir", path, errno);
    }
    HoldFailure failure;
    Result<OpenedDirectory> made =
        enterDirectory(held.directory.get(), name.c_str(), path, &in, &failure);
    if (!made) {
      // Something that is no directory was there already.
      if (!failure.unsafe) {
        return PathError("mkdir", path, ENOTDIR);
      }
      return made.error();
    }
    held.directory = std::move(made.value().fd);
    held.directoryPath = path;
    held.shared = isShared(made.value().status);
    held.missing.erase(held.missing.begin());
  }
  return {};
}

Result<std::optional<OpenedFile>> OpenHeldFile(const HeldPath& held, HoldFailure* failure) {
  if (held.name.empty() || !held.missing.empty() || held.unreachable != 0) {
    return std::optional<OpenedFile>();
  }
  const std::string path = held.path();
  struct stat in {};
  if (::fstat(held.directory.get(), &in) != 0) {
    return failWith(failure, PathError("stat", held.directoryPath, errno), false);
  }
  auto judge = [&](const struct stat& status) -> std::optional<HoldFailure> {
    if (S_ISDIR(status.st_mode)) {
      return HoldFailure{PathError("read", path, EISDIR), false};
    }
    if (!S_ISREG(status.st_mode)) {
      return HoldFailure{notRegular(path), false};
    }
    if (std::optional<std::string> why = distrust(status, path, &in)) {
      return HoldFailure{unsafePath(*why), true};
    }
    return std::nullopt;
  };
  // Looked at before it is opened, so that no device is ever opened; and again once open,
  // since the name may have been given to something else in between.
  struct stat found {};
  if (::fstatat(held.directory.get(), held.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return std::optional<OpenedFile>();
    }
    return failWith(failure, PathError("stat", path, errno), false);
  }
  if (std::optional<HoldFailure> refused = judge(found)) {
    return failWith(failure, refused->error, refused->unsafe);
  }
  OpenedFile opened;
  opened.fd.reset(::openat(held.directory.get(), held.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened.fd.valid()) {
    if (errno == ENOENT) {
      return std::optional<OpenedFile>();
    }
    // ELOOP: the name became a symbolic link since it was looked at.
    return failWith(failure, errno == ELOOP ? notRegular(path) : PathError("open", path, errno),
                    false);
  }
  if (::fstat(opened.fd.get(), &opened.status) != 0) {
    return failWith(failure, PathError("stat", path, errno), false);
  }
  if (std::optional<HoldFailure> refused = judge(opened.status)) {
    return failWith(failure, refused->error, refused->unsafe);
  }
  return std::optional<OpenedFile>(std::move(opened));
}

FileVersion FileVersion::Of(const struct stat& status) {
  return FileVersion{true,           status.st_dev,  status.st_ino,
                     status.st_size, status.st_mtim, status.st_ctim};
}

bool FileVersion::operator==(const FileVersion& other) const {
  auto same = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && same(modified, other.modified) && same(changed, other.changed);
}

Result<FileVersion> CurrentVersion(const HeldPath& held) {
  if (held.name.empty() || !held.missing.empty() || held.unreachable != 0) {
    return FileVersion{};
  }
  struct stat status {};
  if (::fstatat(held.directory.get(), held.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return FileVersion{};
    }
    return PathError("stat", held.path(), errno);
  }
  return FileVersion::Of(status);
}

Error NotRegularFile(std::string_view path) {
  return Error{"open " + std::string(path) + ": not a regular file"};
}

}  // namespace base
