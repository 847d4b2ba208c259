#include "app/Command/Mirror/ContainerdStore.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/Reader.hpp"

namespace app::Command::Mirror {
namespace {

TEST(ContainerdStoreTest, TheDaemonFileTurnsTheStoreOnWithTrueAlone) {
  struct Case {
    const char* settings;
    bool enabled;
  };
  const Case cases[] = {
      {R"({"features": {"containerd-snapshotter": true}})", true},
      {R"({"features": {"buildkit": true, "containerd-snapshotter": true}, "x": 1})", true},
      {R"({"features": {"containerd-snapshotter": false}})", false},
      // dockerd refuses anything but a boolean there: the daemon would not start on it.
      {R"({"features": {"containerd-snapshotter": "true"}})", false},
      {R"({"features": {"containerd-snapshotter": 1}})", false},
      {R"({"features": {"buildkit": true}})", false},
      {R"({"features": ["containerd-snapshotter"]})", false},
      {R"({"containerd-snapshotter": true})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(enablesContainerdStore(json::Read(c.settings).value()), c.enabled);
  }
}

TEST(ContainerdStoreTest, DockerInfoShowsTheStoreInTheDriverTypeLine) {
  struct Case {
    const char* name;
    std::string info;
    bool shown;
  };
  const Case cases[] = {
      {"Docker 28 on the containerd store",
       " Server Version: 28.5.2\n Storage Driver: overlayfs\n"
       "  driver-type: io.containerd.snapshotter.v1\n Logging Driver: json-file\n",
       true},
      {"last line, no line end",
       " Storage Driver: overlayfs\n  driver-type: io.containerd.snapshotter.v1", true},
      {"the classic store",
       " Server Version: 26.1.5\n Storage Driver: overlay2\n  Backing Filesystem: tmpfs\n", false},
      {"the name elsewhere in a line",
       " Labels:\n  note=driver-type: io.containerd.snapshotter.v1\n", false},
      {"another driver type", "  driver-type: io.containerd.snapshotter.v2\n", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(showsContainerdStore(c.info), c.shown);
  }
}

}  // namespace
}  // namespace app::Command::Mirror
