/*
 * Exercises the checks for a Docker installed as a snap and for a Synology host against a made-up
 * machine. Scripts in a temporary bin directory take the place of snap, bash and ps, PATH leads to
 * them, and a private mount namespace gives an /etc that a case can fill. The scripts log how they
 * were called, so a test can compare the commands run as well as the answer. Where the answer
 * depends on who owns a process, real children with chosen user ids are started. Tests that need
 * root or a namespace skip themselves where they cannot have it.
 */
#include "app/Utils/HostChecks.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/ChildWithUids.hpp"
#include "support/TestDirectory.hpp"

namespace app::Utils {
namespace {

using support::ScopedEnvironment;
using support::TestDirectory;

// Shell line for a fake program: it appends its base name and each argument, each followed by a
// bar, to a file named calls in its own directory. A run of bin/ps with -ef adds "ps|-ef|" and a
// newline. It uses only what the shell has built in, since PATH may hold nothing but fakes.
constexpr const char* kLogCall =
    "printf '%s|' \"${0##*/}\" \"$@\" >> \"${0%/*}/calls\"; echo >> \"${0%/*}/calls\"";

TEST(HostChecksTest, SnapListShowsDocker) {
  struct Case {
    const char* name;
    bool snapInstalled;
    std::string listing;
    bool answer;
  };
  // The listing is judged only by whether something other than white space is left, so "x" counts,
  // while newlines, tabs and a no-break space (U+00A0) do not. Picking out docker is left to the
  // grep in the command.
  const Case cases[] = {
      {"no snap", false, "docker 24.0.5 2915 latest/stable canonical\n", false},
      {"a Docker snap", true, "docker 24.0.5 2915 latest/stable canonical\n", true},
      {"any line at all", true, "x\n", true},
      {"blank output", true, " \n\t\u00a0\n", false},
      {"no output", true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    // Without this fake, PATH leads to no snap, and the expected call list is empty: the command
    // must not be run at all.
    if (c.snapInstalled) dir.fake("snap", "exit 0");
    ScopedEnvironment path("PATH", (dir / "bin").c_str());
    std::vector<std::string> calls;
    bool answer =
        SnapListShowsDocker([&](std::string_view name, const std::vector<std::string>& args) {
          // Name and arguments go into one flat list, so one comparison covers the program, the
          // order of its arguments and that it ran no more than once.
          calls.push_back(std::string(name));
          for (const std::string& arg : args) calls.push_back(arg);
          return c.listing;
        });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(calls, c.snapInstalled
                         ? std::vector<std::string>({"bash", "-c", "snap list | grep docker"})
                         : std::vector<std::string>());
  }
}

TEST(HostChecksTest, IsSnapDockerIsQuiet) {
  struct Case {
    const char* name;
    std::string bash;
    bool answer;
  };
  const Case cases[] = {
      {"grep finds the package", "echo 'docker  24.0.5  2915  latest/stable  canonical**  -'",
       true},
      {"grep finds nothing", "exit 1", false},
      {"output of a failed run is dropped", "echo docker; exit 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    dir.fake("snap", "exit 0");
    // The fake bash logs its call and then does what the case says, so the pipeline itself is not
    // run. Status 1, which grep gives for no match, must come out as a plain false and not as an
    // error.
    dir.fake("bash", std::string(kLogCall) + "\n" + c.bash);
    ScopedEnvironment path("PATH", (dir / "bin").c_str());
    ::testing::internal::CaptureStdout();
    base::Result<bool> answer = IsSnapDocker();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), c.answer);
    // The bar inside the command is the pipe's own: "snap list | grep docker" arrived as a single
    // argument.
    EXPECT_EQ(dir.read("bin/calls"), "bash|-c|snap list | grep docker|\n");
  }
}

// Runs the check in a mount namespace whose /etc is an empty tmpfs that setUp fills, with
// the fakes of dir first on PATH. The answer comes back as "yes" or "no".
std::string synologyCheck(const TestDirectory& dir, const std::function<void()>& setUp) {
  support::ChildResult result = support::RunInPrivateMounts([&] {
    // A failed mount comes back as text that matches no expected answer, so the test fails and
    // shows the reason.
    if (::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0) {
      return std::string("mount: ") + std::strerror(errno);
    }
    // Must follow the mount, or the markers would land in the host's own /etc.
    setUp();
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    ::testing::internal::CaptureStdout();
    bool answer = IsRunningOnSynology();
    std::string printed = ::testing::internal::GetCapturedStdout();
    // Anything the check printed is put behind the answer, so a match with plain "yes" or "no"
    // also proves it was quiet.
    return std::string(answer ? "yes" : "no") + printed;
  });
  return result.skipped ? "skipped" : result.text;
}

TEST(HostChecksTest, IsRunningOnSynology) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string ps;
    std::string answer;
    std::string calls;
  };
  // Gives back a function instead of writing at once, because the file has to be made inside the
  // namespace after /etc is mounted.
  auto file = [](const char* path) { return [path] { std::ofstream(path) << "x=1\n"; }; };
  // The service itself, under this test's user: it counts only when that is root.
  support::ChildWithUids service(::getuid(), ::geteuid(), "/usr/syno/sbin/synoservice");
  const std::string rootsService = ::geteuid() == 0 && ::getuid() == 0 ? "yes" : "no";
  // The last column tells how far the check went. A marker in /etc settles the answer and ps is
  // not run; otherwise ps -ef runs once, and its output is dropped if it fails. The id 4194305
  // lies above Linux's limit of 4194304, so no process can have it.
  const Case cases[] = {
      {"no marker, no service", [] {}, "echo 'root 1 0 0 10:00 ? 00:00:01 /sbin/init'", "no",
       "ps|-ef|\n"},
      {"the service in the process list", [] {},
       "echo 'root " + service.pid() + " 1 0 10:00 ? 00:00:01 /usr/syno/sbin/synoservice 1000'",
       rootsService, "ps|-ef|\n"},
      {"a line of the service whose id is no such process", [] {},
       "echo 'root 4194305 1 0 10:00 ? 00:00:01 /usr/syno/sbin/synoservice --start'", "no",
       "ps|-ef|\n"},
      {"a failing ps", [] {}, "echo synoservice; exit 1", "no", "ps|-ef|\n"},
      {"a case that differs", [] {}, "echo SynoService", "no", "ps|-ef|\n"},
      {"/etc/VERSION alone", file("/etc/VERSION"), "echo synoservice", "yes", ""},
      {"/etc/synoinfo.conf", file("/etc/synoinfo.conf"), "echo synoservice", "yes", ""},
      {"a directory counts", [] { ::mkdir("/etc/synoinfo.conf", 0755); }, "exit 0", "yes", ""},
      // A link that could not be made ends the child, and the answer is then no answer at all.
      {"a dangling link does not",
       [] {
         // The link exists but its target does not. The check follows it, finds no marker and goes
         // on to ps.
         if (::symlink("/nowhere", "/etc/VERSION") != 0) std::abort();
       },
       "exit 0", "no", "ps|-ef|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    dir.fake("ps", std::string(kLogCall) + "\n" + c.ps);
    std::string answer = synologyCheck(dir, c.setUp);
    if (answer == "skipped") GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(dir.read("bin/calls"), c.calls);
  }
}

TEST(HostChecksTest, ProcessListShowsSynology) {
  // 10 is root's synoservice; every other id is not.
  auto judge = [](std::string_view pid) { return pid == "10"; };
  struct Case {
    const char* name;
    std::string listing;
    bool shows;
  };
  // The short line has seven fields where ps -ef has eight, so its synoservice stands in the TIME
  // column and does not count, although the judge would accept id 10.
  const Case cases[] = {
      {"the service", "UID PID PPID C STIME TTY TIME CMD\nroot 10 1 0 10:00 ? 00:00:01 synoservice",
       true},
      {"the service after other lines",
       "root 1 0 0 10:00 ? 00:00:01 /sbin/init\nroot 10 1 0 10:00 ? 00:00:01 /x/synoservice -a",
       true},
      {"a line that names it, of another process",
       "u 11 1 0 10:00 pts/0 00:00:00 synoservice --boot", false},
      {"a line of the service that does not mention it", "root 10 1 0 10:00 ? 00:00:01 init",
       false},
      {"a short line", "root 10 1 0 10:00 ? synoservice", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProcessListShowsSynology(c.listing, judge), c.shows);
  }
}

TEST(HostChecksTest, IsRootsSynoserviceAsksTheProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "processes of other users need root to start";
  struct Case {
    const char* name;
    uid_t real;
    uid_t effective;
    const char* program;
    bool counts;
  };
  // Both ids must be 0: a set-user-id program started by user 1000 has root's effective id and
  // still does not count. The name must equal the last part of the program's path, so
  // synoservicectl and an argument of cat are no match.
  const Case cases[] = {
      {"root's service", 0, 0, "/usr/syno/sbin/synoservice", true},
      {"by its bare name", 0, 0, "synoservice", true},
      {"another user's", 1000, 1000, "/usr/syno/sbin/synoservice", false},
      {"another user's set-user-id program", 1000, 0, "/usr/syno/sbin/synoservice", false},
      {"root's program that only mentions it", 0, 0, "/bin/cat synoservice", false},
      {"a name that begins like it", 0, 0, "/usr/syno/sbin/synoservicectl", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ChildWithUids process(c.real, c.effective, c.program);
    EXPECT_EQ(IsRootsSynoservice(process.pid()), c.counts);
  }
  {
    SCOPED_TRACE("root in a user namespace of another user's");
    support::ChildWithUids contained(1000, 1000, "/usr/syno/sbin/synoservice", {}, true);
    if (!contained.ready()) GTEST_SKIP() << "no user namespace can be made here";
    // Each line of uid_map gives an id inside the namespace and the id it stands for outside. If
    // the file cannot be opened, the values stay 1 and 0 and both expectations fail.
    std::ifstream map("/proc/" + contained.pid() + "/uid_map");
    uid_t inside = 1, outside = 0;
    map >> inside >> outside;
    EXPECT_EQ(inside, 0U);  // root there
    EXPECT_EQ(outside, 1000U);
    EXPECT_FALSE(IsRootsSynoservice(contained.pid()));
  }
  EXPECT_FALSE(IsRootsSynoservice("../1"));
  EXPECT_FALSE(IsRootsSynoservice("4194305"));
}

TEST(HostChecksTest, IsRunningOnSynologyWithoutPs) {
  TestDirectory dir;
  // An empty bin directory leaves PATH without ps, which has to give "no" like a listing without
  // the service.
  ASSERT_EQ(::mkdir((dir / "bin").c_str(), 0755), 0);
  std::string answer = synologyCheck(dir, [] {});
  if (answer == "skipped") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(answer, "no");
}

}  // namespace
}  // namespace app::Utils
