/*
 * Gives tests real files to work on, and ways to run code apart from the test process. A
 * TestDirectory makes its directory on construction, resolves names below it, and hands its read,
 * mode and list calls to the free functions that take any path. RunInPrivateMounts brings a result
 * back from a forked child as text through a pipe, and ScopedEnvironment puts a variable back when
 * it goes out of scope.
 */
#include "support/TestDirectory.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/Utils/Process.hpp"

namespace support {

TestDirectory::TestDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the pattern must be a
  // writable string.
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zorvo-unit-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

TestDirectory::~TestDirectory() {
  // HasFailure asks about the test now running, so the object should be destroyed before that test
  // ends.
  if (::testing::Test::HasFailure()) {
    std::cerr << "test directory kept at " << path_ << "\n";
    return;
  }
  // With an error code, remove_all reports a file system error there and does not throw from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TestDirectory::write(std::string_view name, std::string_view content, mode_t mode) const {
  const std::string file = *this / name;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // The temporary stream is flushed and closed at the end of this statement, before the mode is
  // set. A mode without write permission therefore doesn't get in the way of writing a new file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  ::chmod(file.c_str(), mode);
}

void TestDirectory::fake(std::string_view name, std::string_view body) const {
  write("bin/" + std::string(name), "#!/bin/sh\n" + std::string(body) + "\n", 0755);
  // Whatever the file-creation mask, so that bin/ is a directory no other user can change.
  ::chmod((*this / "bin").c_str(), 0755);
}

std::string TestDirectory::read(std::string_view name) const { return ReadFile(*this / name); }

bool TestDirectory::exists(std::string_view name) const {
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  struct stat status {};
  return ::lstat((*this / name).c_str(), &status) == 0;
}

mode_t TestDirectory::mode(std::string_view name) const { return ModeOf(*this / name); }

std::string TestDirectory::list(std::string_view name) const {
  return ListDirectory(name.empty() ? path_ : *this / name);
}

std::string ReadFile(const std::string& path) {
  // A file that can't be opened reads as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  // 0 stands for a failed lstat as well as for a file with no permission bits.
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

std::string ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order; sorting lets a test compare against one string, such as
  // "a b" for files b and a. A directory that can't be opened gives "".
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& entry : names) {
    if (!joined.empty()) joined += ' ';
    joined += entry;
  }
  return joined;
}

ChildResult RunInPrivateMounts(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  // The exit status by which the child tells the parent that it could not set up its mounts.
  constexpr int kSkipped = 77;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // A new namespace starts with copies of the mounts, which may still propagate to the old one.
    // Making them private, recursively from the root, keeps what body mounts inside the child.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(kSkipped);
    }
    // Body runs in the child's copy of memory: variables it changes and test failures it records
    // don't reach the parent, only the returned text does.
    std::string text = body();
    std::string_view rest(text);
    while (!rest.empty()) {
      // write may take only part of the text, so the loop goes on with what is left.
      ssize_t written = ::write(channel[1], rest.data(), rest.size());
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t length;
  // Reads to the end of the pipe before waiting: a child with more text than the pipe holds would
  // otherwise block in write while the parent blocked in waitpid.
  while ((length = ::read(channel[0], buffer, sizeof buffer)) > 0) {
    result.text.append(buffer, static_cast<std::size_t>(length));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.skipped = WIFEXITED(status) && WEXITSTATUS(status) == kSkipped;
  // Death by a signal, or an exit status other than 0 and kSkipped, fails the calling test.
  if (!result.skipped && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    ADD_FAILURE() << "the child ended with status " << status;
  }
  return result;
}

std::string PythonJsonValue(const std::string& path) {
  constexpr const char* kScript =
      "import json, sys\n"
      "try:\n"
      "    with open(sys.argv[1], encoding='utf-8') as f:\n"
      "        value = json.load(f, parse_int=float)\n"
      "    print(json.dumps(value, sort_keys=True, ensure_ascii=True), end='')\n"
      "except Exception as e:\n"
      "    print('python: %s' % e, end='')\n";
  // The script catches its own exceptions and prints them, so a parse error comes back as ordinary
  // output. With parse_int=float, 1 and 1.0 both dump as 1.0.
  app::Utils::RunResult result =
      app::Utils::RunAndCapture("/usr/bin/python3", {"-c", kScript, path});
  return result.ok() ? result.output : "python3 failed: " + result.failure->message;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  // The old value is copied before the change, since setenv may invalidate the pointer from
  // getenv. wasSet_ tells a variable that was empty from one that was not set.
  if (const char* old = std::getenv(name)) {
    wasSet_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (wasSet_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace support
