#pragma once

// Support for tests that work on real files: a fresh directory per test, kept when the test
// failed, and a child process that runs in a mount namespace of its own.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace support {

class TestDirectory {
 public:
  TestDirectory();
  TestDirectory(const TestDirectory&) = delete;
  TestDirectory& operator=(const TestDirectory&) = delete;
  ~TestDirectory();

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes the file (parents made) and gives it the mode exactly.
  void write(std::string_view name, std::string_view content, mode_t mode = 0644) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;
  mode_t mode(std::string_view name) const;  // permission bits, links not followed
  // A program in bin/ that runs the sh body; bin/ is meant to be put first on PATH.
  void fake(std::string_view name, std::string_view body) const;
  // The names in the directory (or a directory below it), sorted.
  std::string list(std::string_view name = "") const;

 private:
  std::string path_;
};

// The same reads on any path.
std::string ReadFile(const std::string& path);
mode_t ModeOf(const std::string& path);
std::string ListDirectory(const std::string& path);

// Runs body in a forked child that has entered a mount namespace of its own, with every mount
// private, and returns the text body returned. Mounts made there vanish with the child.
// The test is skipped where namespaces cannot be made (not root).
struct ChildResult {
  bool skipped = false;
  std::string text;
};
ChildResult RunInPrivateMounts(const std::function<std::string()>& body);

// What Python's own json module makes of the file: its value, every number as a float,
// dumped with sorted keys, or the exception it raised.
std::string PythonJsonValue(const std::string& path);

// Sets an environment variable (or unsets it, for nullptr) for its lifetime.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();

 private:
  std::string name_;
  bool wasSet_ = false;
  std::string old_;
};

// Sets the file-creation mask for its lifetime.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace support
