/*
 * Checks how the path of the Docker daemon's configuration file is found, from splitting one
 * command line up to running the whole query through a fake bash. A process listing goes to
 * scanDaemonProcesses or chooseConfigFilePath together with a ProcessFacts, whose trustedDaemon
 * tells what is known of a process id; a line counts only when the file it names is also the one
 * the process names. Some tests supply made-up facts and need no processes. Those that look up
 * real ones start children with chosen user ids, which must stay alive during the lookup, and some
 * of these skip without root.
 */
#include "app/Command/Mirror/DaemonConfigPath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>

#include "app/Lib/Output.hpp"
#include "base/Strings.hpp"
#include "base/WhiteSpace.hpp"
#include "support/ChildWithUids.hpp"
#include "support/TestDirectory.hpp"

namespace app::Command::Mirror {
namespace {

using support::ChildWithUids;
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
  // Unlike in parseCommand, --config-file without '=' takes the next word as its value, even one
  // that looks like an option. Of several, the last wins whichever way it is written. An option
  // without a value gives an empty path, which is not the same as no option: only the latter falls
  // back to /etc/docker/daemon.json. A path with a blank in it ends at the blank, so "/srv/my
  // docker/daemon.json" gives /srv/my.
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

// Facts of a made-up host: the ids given are daemons of trusted users, each in the working
// directory given (an empty one cannot be read), and each one's own arguments are those the
// listing shows on the first line with its id.
ProcessFacts madeUpHost(const std::map<std::string, std::string>& trusted,
                        std::string_view listing) {
  // The returned lambda outlives this function, so it shares ownership of the map. The keys are
  // strings of their own, because the views split from the listing are valid only as long as the
  // caller's text.
  auto known = std::make_shared<std::map<std::string, DaemonProcess>>();
  for (std::string_view line : base::SplitAt(listing, '\n')) {
    std::vector<std::string_view> fields = base::SplitFields(line);
    // Ten columns come before the command, so a line needs at least eleven fields to show one.
    if (fields.size() <= 10) continue;
    const std::string pid(fields[1]);
    auto directory = trusted.find(pid);
    // The first line with an id fixes that process's arguments. With 812 listed first as
    // cri-dockerd and then as tail, its own arguments stay those of cri-dockerd.
    if (directory == trusted.end() || known->count(pid) > 0) continue;
    // What is left starts at the program; the join below puts single blanks where the listing had
    // longer runs.
    fields.erase(fields.begin(), fields.begin() + 10);
    DaemonProcess daemon{base::Join(fields, " "), directory->second, std::nullopt};
    if (directory->second.empty()) daemon.workingDirectory = std::nullopt;
    known->emplace(pid, std::move(daemon));
  }
  return {[known](std::string_view pid) -> std::optional<DaemonProcess> {
    auto found = known->find(std::string(pid));
    if (found == known->end()) return std::nullopt;
    return found->second;
  }};
}

TEST(DaemonConfigPathTest, IsDaemonProgram) {
  struct Case {
    std::string commandLine;
    bool daemon;
  };
  // What decides is the last path element of the first word, compared in full and with its case:
  // ./dockerd passes, while cri-dockerd, dockerd.sh and Dockerd do not. A trailing slash leaves no
  // name to match, and later words play no part, so "man dockerd" fails.
  const Case cases[] = {
      {"/usr/bin/dockerd -H fd://", true},
      {"dockerd --config-file=/srv/d.json", true},
      {"./dockerd", true},
      {"/usr/bin/cri-dockerd --container-runtime-endpoint fd://", false},
      {"dockerd-rootless.sh --config-file=/x", false},
      {"/usr/bin/dockerd-rootless.sh", false},
      {"tail -f /var/log/dockerd.log", false},
      {"man dockerd", false},
      {"/usr/sbin/dockerd/ --config-file=/x", false},
      {"Dockerd", false},
      {"dockerd.sh", false},
      {"", false},
      {"  ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(isDaemonProgram(c.commandLine), c.daemon);
  }
}

TEST(DaemonConfigPathTest, ScanDaemonProcesses) {
  // The three blanks before --containerd show that the command is put together again from its
  // fields, as the expected text has a single one there.
  const std::string daemon =
      "root         812  0.1  2.3 2118612 93204 ?       Ssl  Mar01  12:01 /usr/bin/dockerd -H "
      "fd://   --containerd=/run/containerd/containerd.sock";
  const std::string second =
      "root        9999  0.0  0.1  12345  6789 pts/0    Sl   10:00   0:00 dockerd "
      "--config-file=/b.json";
  // Another user's process, named like the daemon, listed with a lower id.
  const std::string foreign =
      "cloudsdk     500  0.0  0.0   2916  1852 pts/1    S    10:00   0:00 dockerd "
      "--config-file=/tmp/x/daemon.json";
  // Uses the id 812, which the made-up host knows, so that these lines are passed over for their
  // program and not for an unknown id.
  auto trustedLine = [](const std::string& command) {
    return "root         812  0.0  0.0   2916  1852 ?        S    10:00   0:00 " + command;
  };
  const std::map<std::string, std::string> trusted = {{"812", "/"}, {"9999", "/"}};
  struct Case {
    const char* name;
    std::string output;
    std::string commandLine;
    std::string pid;
    std::vector<std::string> unexpected;
  };
  // Lines with fewer than eleven fields are reported exactly as they stand, outer blanks included,
  // while blank lines and complete lines that do not count leave no trace. The scan ends at the
  // first line that counts, so a "short" after it is not reported. In the case about the user
  // column the host knows 9999 but not 500, so the line marked nobody is taken and the one marked
  // root is not.
  const Case cases[] = {
      {"one daemon",
       daemon + "\n",
       "/usr/bin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock",
       "812",
       {}},
      {"the first of two wins",
       second + "\n" + daemon + "\n",
       "dockerd --config-file=/b.json",
       "9999",
       {}},
      {"short lines are reported and passed over",
       "  a b  \n" + std::string(10, 'x') + "\n" + "1 2 3 4 5 6 7 8 9 10\n" + second,
       "dockerd --config-file=/b.json",
       "9999",
       {"  a b  ", "xxxxxxxxxx", "1 2 3 4 5 6 7 8 9 10"}},
      {"nothing after the daemon line is looked at",
       second + "\nshort\n",
       "dockerd --config-file=/b.json",
       "9999",
       {}},
      {"blank lines are skipped silently",
       "\n   \n\t\n" + second + "\n\n",
       "dockerd --config-file=/b.json",
       "9999",
       {}},
      {"another user's line is passed over silently",
       foreign + "\n" + daemon + "\n",
       "/usr/bin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock",
       "812",
       {}},
      {"the user column is not what counts",
       "root 500 0 0 1 1 ? S 10:00 0:00 dockerd --config-file=/x\n"
       "nobody 9999 0 0 1 1 ? S 10:00 0:00 dockerd --config-file=/y",
       "dockerd --config-file=/y",
       "9999",
       {}},
      {"other programs whose lines mention dockerd are passed over silently",
       trustedLine("/usr/bin/cri-dockerd --config-file=/x") + "\n" +
           trustedLine("tail -f /var/log/dockerd.log") + "\n" + trustedLine("man dockerd") + "\n" +
           trustedLine("/usr/bin/dockerd-rootless.sh") + "\n" + second,
       "dockerd --config-file=/b.json",
       "9999",
       {}},
      {"short lines after passed-over ones are still reported",
       foreign + "\nshort line\n" + trustedLine("man dockerd") + "\nx\n" + second,
       "dockerd --config-file=/b.json",
       "9999",
       {"short line", "x"}},
      {"a process id that is no number",
       "root ../812 0 0 1 1 ? S 10:00 0:00 dockerd --config-file=/x\n",
       "",
       "",
       {}},
      {"only other users' lines", foreign + "\n" + foreign, "", "", {}},
      {"only blank lines", "\n \n", "", "", {}},
      {"no output", "", "", "", {}},
      {"only short lines", "a\nb c\n", "", "", {"a", "b c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessFacts facts = madeUpHost(trusted, c.output);
    DaemonProcessScan scan = scanDaemonProcesses(c.output, facts);
    EXPECT_EQ(scan.commandLine, c.commandLine);
    EXPECT_EQ(scan.pid, c.pid);
    EXPECT_EQ(scan.unexpectedLines, c.unexpected);
    // The choice has to follow from the scan. The files named by the lines that count are
    // absolute, so no working directory comes in, and without a daemon the empty command line
    // leads to the default path on both sides.
    DaemonConfigChoice choice = chooseConfigFilePath(c.output, facts);
    EXPECT_EQ(choice.path, configFilePathOf(c.commandLine));
    EXPECT_EQ(choice.unexpectedLines, c.unexpected);
  }
}

TEST(DaemonConfigPathTest, ARelativePathIsTheDaemonsWorkingDirectorys) {
  // Process 814 has no readable working directory, since madeUpHost turns the empty string into no
  // value, and that of 815 is not absolute. A relative path then has nothing to be joined to, and
  // the default is chosen instead.
  const std::map<std::string, std::string> trusted = {
      {"812", "/srv/docker"}, {"813", "/"}, {"814", ""}, {"815", "srv"}};
  auto line = [](const std::string& pid, const std::string& command) {
    return "root " + pid + " 0.0 0.0 1 1 ? Ssl 10:00 0:00 " + command + "\n";
  };
  struct Case {
    const char* name;
    std::string output;
    std::string path;
  };
  // Joining puts exactly one slash between the parts: /srv/docker and daemon.json give
  // /srv/docker/daemon.json, while "/" and srv/d.json give /srv/d.json. An empty value is not
  // joined, as the result would then name the directory itself.
  const Case cases[] = {
      {"a file name", line("812", "dockerd --config-file=daemon.json"), "/srv/docker/daemon.json"},
      {"as the next word", line("812", "dockerd --config-file conf/d.json"),
       "/srv/docker/conf/d.json"},
      {"dot elements are kept as written", line("812", "dockerd --config-file=./d.json"),
       "/srv/docker/./d.json"},
      {"from the root", line("813", "dockerd --config-file=srv/d.json"), "/srv/d.json"},
      {"an absolute path stays", line("812", "dockerd --config-file=/etc/d.json"), "/etc/d.json"},
      {"an empty value stays empty", line("812", "dockerd --config-file="), ""},
      {"an unreadable working directory", line("814", "dockerd --config-file=d.json"),
       "/etc/docker/daemon.json"},
      {"a working directory that is no absolute path", line("815", "dockerd --config-file=d.json"),
       "/etc/docker/daemon.json"},
      {"no daemon", "", "/etc/docker/daemon.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The facts are built from the same line that is judged, so line and process agree and only
    // the joining decides the result.
    EXPECT_EQ(chooseConfigFilePath(c.output, madeUpHost(trusted, c.output)).path, c.path);
  }
}

TEST(DaemonConfigPathTest, SystemProcessFactsComeFromProc) {
  const ProcessFacts facts = systemProcessFacts();
  const std::string self = std::to_string(::getpid());
  EXPECT_EQ(facts.trustedDaemon(self), std::nullopt);  // this test program is no daemon
  // An id has to be a plain positive number before it can become part of a path: "../1" would lead
  // out of /proc. 99999999999 does not even fit in 32 bits.
  for (const char* pid : {"", "0", "abc", "../1", "1/..", "-1", "99999999999", "4194305"}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(facts.trustedDaemon(pid), std::nullopt);
  }
  {
    ChildWithUids daemon(::getuid(), ::geteuid(), "/usr/sbin/dockerd --config-file=d.json");
    std::optional<DaemonProcess> found = facts.trustedDaemon(daemon.pid());
    // A daemon under the test's own ids is accepted without root, but only if the real and
    // effective ids are equal. The assertion covers both outcomes, so the details below are
    // compared only when there is something to compare.
    ASSERT_EQ(found.has_value(), ::getuid() == ::geteuid());
    if (found) {
      char cwd[4096];
      ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
      // The whole text is compared, with the " 1000 " that follows the string given to the child,
      // trailing blank included.
      EXPECT_EQ(found->commandLine, "/usr/sbin/dockerd --config-file=d.json 1000 ");
      // A new process inherits its parent's working directory, so the child is expected in the one
      // the test runs in.
      EXPECT_EQ(found->workingDirectory, std::string(cwd));
    }
  }
  // Comes after the checks above so that they run without root as well; the rest starts children
  // under the ids 0 and 1000.
  if (::geteuid() != 0) GTEST_SKIP() << "processes of other users need root to start";
  struct Case {
    const char* name;
    uid_t real;
    uid_t effective;
    const char* program;
    bool trusted;
  };
  // Asked as root, both ids must be 0: a set-user-id program has effective id 0 but was started by
  // user 1000, who chose its arguments. The program is judged by its first word, so options packed
  // into the same argument do not hide the name.
  const Case cases[] = {
      {"root's daemon", 0, 0, "/usr/sbin/dockerd", true},
      {"root's daemon started by its bare name", 0, 0, "dockerd", true},
      {"root's daemon started with its options in one argument", 0, 0,
       "dockerd --config-file=/srv/docker/daemon.json", true},
      {"another program of root's", 0, 0, "/usr/sbin/sshd", false},
      {"root's program that only mentions the daemon", 0, 0, "/usr/bin/cri-dockerd", false},
      {"another user's daemon", 1000, 1000, "/usr/sbin/dockerd", false},
      {"another user's set-user-id program", 1000, 0, "/usr/sbin/dockerd", false},
      {"root with another effective user", 0, 1000, "/usr/sbin/dockerd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildWithUids child(c.real, c.effective, c.program);
    EXPECT_EQ(facts.trustedDaemon(child.pid()).has_value(), c.trusted);
  }
}

// Asked as uid 1000 (the effective uid taken for the query and given back), for a daemon of
// that user's and for one of root's, each with the environment given.
TEST(DaemonConfigPathTest, ARootlessDaemonOfTheOwnUserReadsFromItsConfigurationDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "processes of other users need root to start";
  const std::string stateDir = "ROOTLESSKIT_STATE_DIR=/run/user/1000/dockerd-rootless";
  struct Case {
    const char* name;
    uid_t owner;
    std::vector<std::string> environment;
    std::optional<std::string> rootlessDefaultPath;
  };
  // The rootless default needs three things: the daemon belongs to the asking user and not to
  // root, ROOTLESSKIT_STATE_DIR is in its environment, and a base directory is known. That base is
  // XDG_CONFIG_HOME, or .config under HOME when the former is unset or empty. If one of these is
  // lacking the daemon is still found, just without a rootless path.
  const Case cases[] = {
      {"with XDG_CONFIG_HOME",
       1000,
       {"HOME=/home/u", stateDir, "XDG_CONFIG_HOME=/home/u/.cfg"},
       "/home/u/.cfg/docker/daemon.json"},
      {"without XDG_CONFIG_HOME",
       1000,
       {"HOME=/home/u", stateDir},
       "/home/u/.config/docker/daemon.json"},
      {"with an empty XDG_CONFIG_HOME",
       1000,
       {"XDG_CONFIG_HOME=", stateDir, "HOME=/home/u"},
       "/home/u/.config/docker/daemon.json"},
      {"started by hand, without RootlessKit",
       1000,
       {"HOME=/home/u", "XDG_CONFIG_HOME=/home/u/.cfg"},
       std::nullopt},
      {"neither XDG_CONFIG_HOME nor HOME", 1000, {stateDir}, std::nullopt},
      {"root's daemon whatever its environment says",
       0,
       {"HOME=/root", stateDir, "XDG_CONFIG_HOME=/root/.cfg"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildWithUids daemon(c.owner, c.owner, "/usr/bin/dockerd", c.environment);
    ASSERT_EQ(::seteuid(1000), 0);
    // No assertion may stand between the two seteuid calls, since a failing one returns from the
    // test and would leave the process running as uid 1000. The result is therefore kept and
    // checked after root is restored.
    std::optional<DaemonProcess> found = systemProcessFacts().trustedDaemon(daemon.pid());
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->rootlessDefaultPath, c.rootlessDefaultPath);
  }
}

TEST(DaemonConfigPathTest, ChooseConfigFilePathForARootlessDaemon) {
  const std::string line = "u 700 0.0 0.1 1 1 ? Ssl 10:00 0:00 ";
  // Builds facts for the single process 700, which always has a rootless default path. The strings
  // are captured by value because the lambda is used after this call returns.
  auto rootless = [](std::string own, std::optional<std::string> cwd) {
    return ProcessFacts{[own, cwd](std::string_view pid) -> std::optional<DaemonProcess> {
      if (pid != "700") return std::nullopt;
      return DaemonProcess{own, cwd, "/home/u/.config/docker/daemon.json"};
    }};
  };
  struct Case {
    const char* name;
    std::string command;
    std::optional<std::string> cwd;
    std::string path;
    DockerService service;
  };
  // The rootless default applies only when the command names no file. The service is User in every
  // case, even with a file named, so it follows the process and not the chosen path.
  const Case cases[] = {
      {"its own directory's file", "dockerd", "/", "/home/u/.config/docker/daemon.json",
       DockerService::User},
      {"--config-file wins", "dockerd --config-file=/srv/u.json", "/", "/srv/u.json",
       DockerService::User},
      {"a relative --config-file is the daemon's working directory's",
       "dockerd --config-file d.json", "/home/u", "/home/u/d.json", DockerService::User},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonConfigChoice choice = chooseConfigFilePath(line + c.command, rootless(c.command, c.cwd));
    EXPECT_EQ(choice.path, c.path);
    EXPECT_EQ(choice.service, c.service);
  }
  // An empty listing leads to no process, so the service falls back to System although these facts
  // know a rootless daemon.
  EXPECT_EQ(chooseConfigFilePath("", rootless("dockerd", "/")).service, DockerService::System);
}

// The id a line shows may belong to another daemon by the time /proc is asked: the line counts
// only when the file it names is the one the process's own arguments name.
TEST(DaemonConfigPathTest, ALineCountsOnlyWhenItsFileIsTheProcesssOwn) {
  auto line = [](const std::string& pid, const std::string& command) {
    return "root " + pid + " 0.0 0.0 1 1 ? Ssl 10:00 0:00 " + command + "\n";
  };
  // 812 is root's daemon with no file of its own, 813 one with /srv/real.json.
  const ProcessFacts facts{[](std::string_view pid) -> std::optional<DaemonProcess> {
    if (pid == "812") return DaemonProcess{"/usr/sbin/dockerd -H fd://", "/", std::nullopt};
    if (pid == "813") {
      return DaemonProcess{"/usr/sbin/dockerd --config-file /srv/real.json", "/", std::nullopt};
    }
    return std::nullopt;
  }};
  struct Case {
    const char* name;
    std::string output;
    std::string pid;
    std::string path;
  };
  // What is compared is the file each side leads to, not the text. "dockerd
  // --config-file=/srv/real.json" agrees with 813, whose own arguments have another program path
  // and give the file as the next word. A bare "dockerd" stands for the default path, which is not
  // /srv/real.json, so it fails for 813. A line that disagrees is skipped and the scan goes on to
  // the next.
  const Case cases[] = {
      {"the line names a file the daemon does not",
       line("812", "dockerd --config-file=/home/u/daemon.json"), "", "/etc/docker/daemon.json"},
      {"the line names another file than the daemon's",
       line("813", "dockerd --config-file=/home/u/daemon.json"), "", "/etc/docker/daemon.json"},
      {"the line names none where the daemon names one", line("813", "dockerd"), "",
       "/etc/docker/daemon.json"},
      {"the next line that agrees counts",
       line("812", "dockerd --config-file=/home/u/daemon.json") +
           line("813", "dockerd --config-file=/srv/real.json"),
       "813", "/srv/real.json"},
      {"written either way, the same file", line("813", "dockerd --config-file=/srv/real.json"),
       "813", "/srv/real.json"},
      {"no file on either side", line("812", "/usr/sbin/dockerd -H fd://"), "812",
       "/etc/docker/daemon.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanDaemonProcesses(c.output, facts).pid, c.pid);
    EXPECT_EQ(chooseConfigFilePath(c.output, facts).path, c.path);
  }
}

TEST(DaemonConfigPathTest, AListedProcessWhoseIdWentToAnotherIsNotBelieved) {
  // The listing named a daemon; by the time it is looked up, its id belongs to a process of
  // root's that is no daemon (a new login, say), as after a process ends and its id comes round.
  if (::geteuid() != 0) GTEST_SKIP() << "processes of root need root to start";
  ChildWithUids newcomer(0, 0, "/usr/sbin/sshd");
  const std::string line = "root " + newcomer.pid() +
                           "  0.0  0.1 1902772 77976 ?  Ssl 07:50 0:00 "
                           "/usr/sbin/dockerd --config-file=/home/u/daemon.json";
  DaemonProcessScan scan = scanDaemonProcesses(line + "\n", systemProcessFacts());
  EXPECT_EQ(scan.pid, "");
  EXPECT_EQ(scan.commandLine, "");
}

// Builds the expected text with the same styling calls instead of spelled-out escape codes, so
// that the tests need not know what the error style looks like.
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
  // Daemons of this test's own user, for the listings to name by their ids, each with the
  // file that its listing names.
  ChildWithUids daemon(::getuid(), ::geteuid(), "/usr/bin/dockerd --config-file /srv/d.json");
  ChildWithUids other(::getuid(), ::geteuid(), "dockerd --config-file=/x.json");
  const std::string columns = "root " + daemon.pid() + " 0.0 0.0 1 1 ? Ssl 10:00 0:00 ";
  const std::string otherColumns = "root " + other.pid() + " 0.0 0.0 1 1 ? Ssl 10:00 0:00 ";
  // A failing query is reported but its output still counts, so exit status 2 after a good line
  // gives /x.json. In the odd line, the shell's printf turns \033 into a real escape byte, and the
  // expected text shows it as the four visible characters \x1b, so it cannot act on the terminal.
  const Case cases[] = {
      {"no daemon running", "exit 1", errorLine("exit status 1"), "/etc/docker/daemon.json"},
      {"a daemon with its own file",
       "printf 'odd \\033[2J line\\n'; echo '" + columns +
           "/usr/bin/dockerd --config-file /srv/d.json'",
       "Unexpected format: odd \\x1b[2J line\n", "/srv/d.json"},
      {"a failing query that printed a daemon line first",
       "echo '" + otherColumns + "dockerd --config-file=/x.json'; exit 2",
       errorLine("exit status 2"), "/x.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    // The fake appends its arguments, each followed by '|', to a file next to itself before it
    // plays the case. PATH is then set to its directory alone, so the scripts keep to what the
    // shell has built in: printf, echo and exit.
    dir.fake("bash", "printf '%s|' \"$@\" >> \"${0%/*}/calls\"\n" + c.bash);
    ScopedEnvironment path("PATH", (dir / "bin").c_str());
    ::testing::internal::CaptureStdout();
    std::string first = getLinuxConfigFilePath();
    std::string second = getConfigFilePath();
    // Messages appear twice and the log below holds two identical queries: each of the two calls
    // runs the command anew and prints its own messages, with no result kept from the first.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed + c.printed);
    EXPECT_EQ(first, c.path);
    EXPECT_EQ(second, c.path);
    EXPECT_EQ(dir.read("bin/calls"),
              "-c|ps aux | grep dockerd | grep -v grep|-c|ps aux | grep dockerd | grep -v grep|");
  }
}

}  // namespace
}  // namespace app::Command::Mirror
