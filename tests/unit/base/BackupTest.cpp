/*
 * Copies a held file to a name beside it that adds the local time and, if that name is taken, a
 * number. The naming is tested apart with fixed input, so those tests need neither clock nor disk.
 * The tests that copy use one helper that holds the path and then makes the backup. Its result has
 * three outcomes: a path, no path because there was no file, or an error.
 */
#include "base/Backup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/TestDirectory.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;
using support::ReadFile;

// The backup of the file at a path, held as the settings file holds it.
Result<std::optional<std::string>> backupFile(const std::string& path) {
  Result<HeldPath> held = HoldPath(path);
  if (!held) return held.error();
  return BackupHeldFile(held.value());
}

// A directory of its own for each test.
class BackupTest : public ::testing::Test {
 protected:
  support::TestDirectory dir_;
};

TEST(BackupPathTest, LocalTimeStamp) {
  // Years count from 1900 and months from 0, so month 0 appears as 01 in the name.
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  EXPECT_EQ(BackupName("/etc/docker/daemon.json", when),
            "/etc/docker/daemon.json.bak-20240102-030405");
}

TEST_F(BackupTest, CopiesTheBytesAndTheMode) {
  // The bytes are neither valid JSON nor valid UTF-8, so a copy that parsed or converted the text
  // would differ.
  const std::string content = "{\"log-level\": \"debug\",\n \x01\xff broken";
  dir_.write("daemon.json", content, 0640);
  const std::string path = dir_ / "daemon.json";
  // A narrow umask must not narrow the copy's mode.
  const mode_t oldMask = ::umask(077);
  base::Result<std::optional<std::string>> backup = backupFile(path);
  ::umask(oldMask);
  ASSERT_TRUE(backup.ok()) << backup.error().message;
  ASSERT_TRUE(backup.value().has_value());
  const std::string& copy = *backup.value();
  EXPECT_EQ(copy.rfind(path + ".bak-", 0), 0u) << copy;
  // The suffix has a fixed width of 5 + 8 + 1 + 6 = 20 characters, so this also shows that no
  // number was added.
  EXPECT_EQ(copy.size(), path.size() + std::string(".bak-YYYYMMDD-HHMMSS").size());
  EXPECT_EQ(ReadFile(copy), content);
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0640));
  EXPECT_EQ(ReadFile(path), content);
}

TEST_F(BackupTest, AMissingFileNeedsNoBackup) {
  // Holding a path with no file behind it succeeds; the absence shows only as an empty optional.
  base::Result<std::optional<std::string>> backup = backupFile(dir_ / "daemon.json");
  ASSERT_TRUE(backup.ok());
  EXPECT_FALSE(backup.value().has_value());
  EXPECT_EQ(dir_.list(), "");
}

TEST_F(BackupTest, ADirectoryCannotBeCopied) {
  const fs::path path = dir_ / "daemon.json";
  fs::create_directory(path);
  base::Result<std::optional<std::string>> backup = backupFile(path.string());
  ASSERT_FALSE(backup.ok());
  EXPECT_EQ(backup.error().message, "read " + path.string() + ": is a directory");
  EXPECT_EQ(dir_.list(), "daemon.json");
}

TEST(BackupPathTest, TakenNamesAreNumbered) {
  const std::string stamped = "/etc/docker/daemon.json.bak-20240102-030405";
  const struct {
    unsigned taken;
    std::string name;
  } cases[] = {
      {0, stamped},
      {1, stamped + "-1"},
      {2, stamped + "-2"},
      {10, stamped + "-10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberedBackupName(stamped, c.taken), c.name) << c.taken;
  }
}

TEST_F(BackupTest, AnExistingBackupIsNeverReplacedAndTheNextFreeNameIsTaken) {
  dir_.write("daemon.json", "new", 0644);
  const std::string path = dir_ / "daemon.json";
  // Backups within one second share a stamp, and another user may have put names there ahead
  // of time: the stamped name and its "-1" are taken for this second and the next two, which
  // keeps the clock out of the test.
  std::vector<std::string> taken;
  const std::time_t now = std::time(nullptr);
  // Three seconds with two names each make six taken names, so the backup finds both taken even if
  // the clock moves on by up to two seconds.
  for (std::time_t second = now; second < now + 3; ++second) {
    std::tm local{};
    localtime_r(&second, &local);
    for (unsigned number : {0u, 1u}) {
      taken.push_back(NumberedBackupName(BackupName(path, local), number));
      // The names are full paths, while the directory helper takes a name within itself, hence the
      // cut to the last part.
      dir_.write(fs::path(taken.back()).filename().string(), "kept", 0600);
    }
  }
  base::Result<std::optional<std::string>> backup = backupFile(path);
  ASSERT_TRUE(backup.ok()) << backup.error().message;
  ASSERT_TRUE(backup.value().has_value());
  const std::string& copy = *backup.value();
  EXPECT_TRUE(copy.ends_with("-2")) << copy;
  // Without its "-2" the new name must equal one of the stamped names planted above.
  EXPECT_NE(std::find(taken.begin(), taken.end(), copy.substr(0, copy.size() - 2)), taken.end())
      << copy;
  EXPECT_EQ(ReadFile(copy), "new");
  for (const std::string& name : taken) {
    EXPECT_EQ(ReadFile(name), "kept");
  }
}

TEST_F(BackupTest, ManyBackupsInOneSecondAllGetNamesOfTheirOwn) {
  dir_.write("daemon.json", "new", 0644);
  const std::string path = dir_ / "daemon.json";
  // A set drops duplicates, so 32 entries prove 32 different names, whether or not the loop
  // crosses into another second.
  std::set<std::string> copies;
  for (int i = 0; i < 32; ++i) {
    base::Result<std::optional<std::string>> backup = backupFile(path);
    ASSERT_TRUE(backup.ok()) << backup.error().message;
    copies.insert(backup.value().value());
  }
  EXPECT_EQ(copies.size(), 32u);
}

}  // namespace
}  // namespace base
