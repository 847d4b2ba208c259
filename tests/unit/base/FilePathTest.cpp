/*
 * Checks the directory DirectoryOf gives for absolute, relative, empty and untidy paths.
 */
#include "base/FilePath.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(FilePathTest, DirectoryOf) {
  struct Case {
    std::string path;
    std::string directory;
  };
  // ".." removes the part before it, stops at the root, and stays where nothing is left to remove:
  // "a/../../f" gives "..".
  const Case cases[] = {
      {"/etc/docker/daemon.json", "/etc/docker"},
      {"/daemon.json", "/"},
      {"daemon.json", "."},
      {"", "."},
      {"/root//.docker///config.json", "/root/.docker"},
      {"/a/./b/../c/f", "/a/c"},
      {"/../f", "/"},
      {"../../f", "../.."},
      {"a/../../f", ".."},
      {"/home/u/", "/home/u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirectoryOf(c.path), c.directory);
  }
}

}  // namespace
}  // namespace base
