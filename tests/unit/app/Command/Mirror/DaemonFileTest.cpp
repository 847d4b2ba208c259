/*
 * Writes the same parsed settings to two files, once with normaliseRegistryMirrors run on the map
 * before the write and once without it, and compares the resulting texts.
 */
#include "app/Command/Mirror/DaemonFile.hpp"

#include <gtest/gtest.h>

#include "support/ErrorText.hpp"
#include "support/TestDirectory.hpp"

namespace app::Command::Mirror {
namespace {

using support::TestDirectory;

// The daemon file's variant at a fixed path, with the given completion before a write.
Utils::SettingsFileVariant daemonFile(std::string path,
                                      std::function<void(Utils::SettingsMap&)> beforeWrite) {
  // The lambda keeps its own copy of the path, because the parameter is gone when the settings
  // file asks for it.
  return {[path] { return base::Result<std::string>(path); }, true, std::move(beforeWrite), 0644};
}

using support::ErrorOf;

TEST(DaemonFileTest, TheRemovalVariantWritesRegistryMirrorsAsAList) {
  struct Case {
    std::string input;
    std::string removal;
    std::string installation;
  };
  // Only a missing or null registry-mirrors becomes an empty list; a string stays a string.
  // Without the step, {} and null are written back as they were.
  const Case cases[] = {
      {"{}", "{\n  \"registry-mirrors\": []\n}", "{}"},
      {"{\"registry-mirrors\": null}", "{\n  \"registry-mirrors\": []\n}",
       "{\n  \"registry-mirrors\": null\n}"},
      {"{\"registry-mirrors\": []}", "{\n  \"registry-mirrors\": []\n}",
       "{\n  \"registry-mirrors\": []\n}"},
      {"{\"registry-mirrors\": \"x\"}", "{\n  \"registry-mirrors\": \"x\"\n}",
       "{\n  \"registry-mirrors\": \"x\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TestDirectory dir;
    base::Result<Utils::SettingsMap> map = Utils::parseSettings(c.input);
    ASSERT_TRUE(map.ok());
    // An empty error text means the write succeeded. Both writes start from the same map, so the
    // two files differ only by the step before the write.
    ASSERT_EQ(ErrorOf(Utils::SettingsFile(daemonFile(dir / "r.json", &normaliseRegistryMirrors))
                          .writeConfig(map.value(), nullptr)),
              "");
    ASSERT_EQ(ErrorOf(Utils::SettingsFile(daemonFile(dir / "i.json", nullptr))
                          .writeConfig(map.value(), nullptr)),
              "");
    EXPECT_EQ(dir.read("r.json"), c.removal);
    EXPECT_EQ(dir.read("i.json"), c.installation);
  }
}

}  // namespace
}  // namespace app::Command::Mirror
