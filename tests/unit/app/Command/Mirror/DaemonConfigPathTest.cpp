#include "app/Command/Mirror/DaemonConfigPath.hpp"

#include <gtest/gtest.h>

#include "app/Lib/Output.hpp"
#include "support/TestDirectory.hpp"

namespace app::Command::Mirror {
namespace {

using support::ScopedEnvironment;
using support::TestDirectory;

TEST(DaemonConfigPathTest, ParseCommand) {
  struct Case {
    std::string commandLine;
    OptionMap options;
  };
  const Case cases[] = {
      {"/usr/bin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock",
       {{"program", "/usr/bin/dockerd"},
        {"H", ""},
        {"arg2", "fd://"},
        {"containerd", "/run/containerd/containerd.sock"}}},
      {"dockerd --config-file=/srv/docker/daemon.json",
       {{"program", "dockerd"}, {"config-file", "/srv/docker/daemon.json"}}},
      {"dockerd --config-file /srv/docker/daemon.json",
       {{"program", "dockerd"}, {"config-file", ""}, {"arg2", "/srv/docker/daemon.json"}}},
      {"dockerd --config-file=/a --config-file=/b",
       {{"program", "dockerd"}, {"config-file", "/b"}}},
      {"dockerd --config-file=", {{"program", "dockerd"}, {"config-file", ""}}},
      {"dockerd --a=b=c --debug", {{"program", "dockerd"}, {"a", "b=c"}, {"debug", ""}}},
      {"dockerd -H=unix:///var/run/docker.sock",
       {{"program", "dockerd"}, {"H=unix:///var/run/docker.sock", ""}}},
      {"dockerd -- - x", {{"program", "dockerd"}, {"", ""}, {"arg3", "x"}}},
      {"  dockerd \t  ", {{"program", "dockerd"}}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(parseCommand(c.commandLine), c.options);
  }
}

TEST(DaemonConfigPathTest, ConfigFilePathOf) {
  struct Case {
    std::string commandLine;
    std::string path;
  };
  const Case cases[] = {
      {"/usr/bin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock",
       "/etc/docker/daemon.json"},
      {"dockerd --config-file=/srv/docker/daemon.json", "/srv/docker/daemon.json"},
      // The daemon takes the path as the next word as well.
      {"dockerd --config-file /srv/docker/daemon.json", "/srv/docker/daemon.json"},
      {"dockerd --config-file /srv/a.json --debug", "/srv/a.json"},
      {"dockerd --config-file --debug", "--debug"},
      {"dockerd --config-file=", ""},
      {"dockerd --debug --config-file", ""},
      {"dockerd --config-file=/a --config-file=/b", "/b"},
      {"dockerd --config-file /a --config-file=/b", "/b"},
      {"dockerd --config-file=/b --config-file /a", "/a"},
      {"dockerd --config-file=/srv/my docker/daemon.json", "/srv/my"},
      {"dockerd -H=unix:///var/run/docker.sock", "/etc/docker/daemon.json"},
      {"dockerd --config-filex=/x", "/etc/docker/daemon.json"},
      {"dockerd", "/etc/docker/daemon.json"},
      {"", "/etc/docker/daemon.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(configFilePathOf(c.commandLine), c.path);
  }
}

TEST(DaemonConfigPathTest, ScanDaemonProcesses) {
  const std::string daemon =
      "root         812  0.1  2.3 2118612 93204 ?       Ssl  Mar01  12:01 /usr/bin/dockerd -H "
      "fd://   --containerd=/run/containerd/containerd.sock";
  const std::string second =
      "root        9999  0.0  0.1  12345  6789 pts/0    Sl   10:00   0:00 dockerd "
      "--config-file=/b.json";
  struct Case {
    const char* name;
    std::string output;
    std::string commandLine;
    std::vector<std::string> unexpected;
  };
  const Case cases[] = {
      {"one daemon",
       daemon + "\n",
       "/usr/bin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock",
       {}},
      {"the first of two wins", second + "\n" + daemon + "\n", "dockerd --config-file=/b.json", {}},
      {"short lines are reported and passed over",
       "  a b  \n" + std::string(10, 'x') + "\n" + "1 2 3 4 5 6 7 8 9 10\n" + second,
       "dockerd --config-file=/b.json",
       {"  a b  ", "xxxxxxxxxx", "1 2 3 4 5 6 7 8 9 10"}},
      {"nothing after the daemon line is looked at",
       second + "\nshort\n",
       "dockerd --config-file=/b.json",
       {}},
      {"blank lines are skipped silently",
       "\n   \n\t\n" + second + "\n\n",
       "dockerd --config-file=/b.json",
       {}},
      {"only blank lines", "\n \n", "", {}},
      {"no output", "", "", {}},
      {"only short lines", "a\nb c\n", "", {"a", "b c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonProcessScan scan = scanDaemonProcesses(c.output);
    EXPECT_EQ(scan.commandLine, c.commandLine);
    EXPECT_EQ(scan.unexpectedLines, c.unexpected);
    DaemonConfigChoice choice = chooseConfigFilePath(c.output);
    EXPECT_EQ(choice.path, configFilePathOf(c.commandLine));
    EXPECT_EQ(choice.unexpectedLines, c.unexpected);
  }
}

std::string errorLine(const std::string& text) {
  return Lib::renderStyled(Lib::styles::error, text, Lib::colourEnabled()) + "\n";
}

TEST(DaemonConfigPathTest, GetLinuxConfigFilePathAsksThePrintingRunnerEveryTime) {
  struct Case {
    const char* name;
    std::string bash;
    std::string printed;
    std::string path;
  };
  const Case cases[] = {
      {"no daemon running", "exit 1", errorLine("exit status 1"), "/etc/docker/daemon.json"},
      {"a daemon with its own file",
       "echo 'odd line'; echo 'root 1 0.0 0.0 1 1 ? Ssl 10:00 0:00 /usr/bin/dockerd "
       "--config-file /srv/d.json'",
       "Unexpected format: odd line\n", "/srv/d.json"},
      {"a failing query that printed a daemon line first",
       "echo 'root 1 0.0 0.0 1 1 ? Ssl 10:00 0:00 dockerd --config-file=/x.json'; exit 2",
       errorLine("exit status 2"), "/x.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    dir.fake("bash", "printf '%s|' \"$@\" >> \"${0%/*}/calls\"\n" + c.bash);
    ScopedEnvironment path("PATH", (dir / "bin").c_str());
    ::testing::internal::CaptureStdout();
    std::string first = getLinuxConfigFilePath();
    std::string second = getConfigFilePath();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed + c.printed);
    EXPECT_EQ(first, c.path);
    EXPECT_EQ(second, c.path);
    EXPECT_EQ(dir.read("bin/calls"),
              "-c|ps aux | grep dockerd | grep -v grep|-c|ps aux | grep dockerd | grep -v grep|");
  }
}

}  // namespace
}  // namespace app::Command::Mirror
