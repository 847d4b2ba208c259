/*
 * Checks how a JSON settings file is read, changed and written back, in temporary directories and
 * with error texts compared in full or by their beginning. readConfig asks for the path, locks the
 * directory and notes the state of the file; writeConfig asks for the path again, applies the
 * change and gives up the lock, while release gives it up without writing. If the file changed
 * between the two, the change is applied to its newest content and not to the map handed in. Two
 * variants differ in the notice for a missing file and in the mode of a new one.
 */
#include "app/Utils/SettingsFile.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/Lib/Output.hpp"
#include "base/FileDescriptor.hpp"
#include "support/ErrorText.hpp"
#include "support/TestDirectory.hpp"

namespace app::Utils {
namespace {

using support::ScopedUmask;
using support::TestDirectory;

// The path is given as a function because it is asked for again at each read and write. The true
// turns on the notice about a missing file, and 0644 is the mode a newly made file gets.
SettingsFileVariant daemonInstallation(std::string path) {
  return {[path] { return base::Result<std::string>(path); }, true, nullptr, 0644};
}
// Says nothing when the file is missing, and makes a new one that only its owner can read.
SettingsFileVariant clientFile(std::string path) {
  return {[path] { return base::Result<std::string>(path); }, false, nullptr, 0600};
}

using support::ErrorOf;

// An empty map is written as "{}", so after a success written is not empty.
struct Read {
  std::string printed;
  std::string error;    // empty on success
  std::string written;  // the map in its written form on success
};

Read readWith(const SettingsFileVariant& variant) {
  ::testing::internal::CaptureStdout();
  // The SettingsFile is a temporary that is gone at the end of this statement, so a lock from this
  // read cannot hold up the next one on the same directory.
  base::Result<SettingsMap> map = SettingsFile(variant).readConfig();
  Read read{::testing::internal::GetCapturedStdout(), "", ""};
  if (map) {
    read.written = serialiseSettings(map.value());
  } else {
    read.error = map.error().message;
  }
  return read;
}

// Uses the program's own renderer and colour setting, so the comparison holds with colours and
// without.
std::string warningLine(const std::string& text) {
  return Lib::renderStyled(Lib::styles::warning, text, Lib::colourEnabled()) + "\n";
}

TEST(SettingsFileTest, ReadingTheFileOrItsAbsence) {
  TestDirectory dir;
  dir.write("empty.json", "");
  dir.write("null.json", " null\n");
  dir.write("list.json", "[\"a\"]");
  dir.write("string.json", "\"a\"");
  dir.write("number.json", "1");
  dir.write("bool.json", "true");
  dir.write("broken.json", "{\n  \"registry-mirrors\": [\"https://m\",]\n}");
  dir.write("plain-file", "x");
  ASSERT_EQ(::mkdir((dir / "a-directory").c_str(), 0755), 0);
  // The link points to itself, so following it fails with too many levels of links.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  // A single name of 300 characters is longer than the 255 that Linux file systems commonly allow.
  const std::string tooLong = dir / std::string(300, 'n');
  struct Case {
    std::string path;
    std::string error;
    std::string written;
  };
  const Case cases[] = {
      {dir / "empty.json", "解析配置文件失败: unexpected end of JSON input", ""},
      {dir / "null.json", "", "{}"},
      {dir / "list.json", "解析配置文件失败: the top-level value is an array, not an object", ""},
      {dir / "string.json", "解析配置文件失败: the top-level value is a string, not an object", ""},
      {dir / "number.json", "解析配置文件失败: the top-level value is a number, not an object", ""},
      {dir / "bool.json", "解析配置文件失败: the top-level value is a boolean, not an object", ""},
      {dir / "broken.json",
       "解析配置文件失败: invalid character ']' looking for beginning of value (line 2, column 36)",
       ""},
      {dir / "a-directory", "读取配置文件失败: read " + (dir / "a-directory") + ": is a directory",
       ""},
      {dir / "loop",
       "无法访问配置文件 " + (dir / "loop") + ": stat " + (dir / "loop") +
           ": too many levels of symbolic links",
       ""},
      {tooLong, "无法访问配置文件 " + tooLong + ": stat " + tooLong + ": file name too long", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // When something is at the path, both variants must behave alike; the notice belongs to a
    // missing file only.
    for (const SettingsFileVariant& variant : {daemonInstallation(c.path), clientFile(c.path)}) {
      Read read = readWith(variant);
      EXPECT_EQ(read.printed, "");
      EXPECT_EQ(read.error, c.error);
      EXPECT_EQ(read.written, c.written);
    }
  }
}

TEST(SettingsFileTest, AMissingFileIsAnEmptyMapWithTheDaemonFilesNotice) {
  TestDirectory dir;
  dir.write("plain-file", "x");
  // A path below a plain file cannot exist either, so it counts as missing and not as an error.
  // The empty path is treated the same way.
  for (const std::string& path : {dir / "missing.json", dir / "no/such/dir/daemon.json",
                                  dir / "plain-file/daemon.json", std::string()}) {
    SCOPED_TRACE(path);
    Read daemon = readWith(daemonInstallation(path));
    EXPECT_EQ(daemon.printed, warningLine("文件不存在，路径：" + path));
    EXPECT_EQ(daemon.error, "");
    EXPECT_EQ(daemon.written, "{}");
    Read client = readWith(clientFile(path));
    EXPECT_EQ(client.printed, "");
    EXPECT_EQ(client.written, "{}");
  }
}

TEST(SettingsFileTest, TheMissingFileNoticeShowsControlCharactersOfThePathEscaped) {
  TestDirectory dir;
  // The name holds the escape and bell characters of a sequence that sets a terminal's title.
  // Printed raw, it would act on the user's terminal.
  const std::string path = dir / "\x1b]2;owned\x07.json";
  Read daemon = readWith(daemonInstallation(path));
  EXPECT_EQ(daemon.printed, warningLine("文件不存在，路径：" + (dir / "\\x1b]2;owned\\x07.json")));
}

TEST(SettingsFileTest, AFailingLookupIsHandedOn) {
  SettingsFileVariant variant{
      [] { return base::Result<std::string>(base::Error{"$HOME is not defined"}); }, false, nullptr,
      0600};
  Read read = readWith(variant);
  EXPECT_EQ(read.error, "$HOME is not defined");
  // The read hands on the error of the lookup as it is, while the write puts its own words before
  // it.
  EXPECT_EQ(ErrorOf(SettingsFile(variant).writeConfig(SettingsMap::object(), nullptr)),
            "获取配置文件路径失败: $HOME is not defined");
}

TEST(SettingsFileTest, TheLookupIsAskedAtEveryReadAndWriteAndMustKeepItsAnswer) {
  // The read's lookup answers f1; the write's answers the second name.
  for (const std::string second : {"f1", "f2"}) {
    SCOPED_TRACE(second);
    TestDirectory dir;
    std::size_t calls = 0;
    SettingsFile file(
        {[&] { return base::Result<std::string>(dir / (++calls == 1 ? "f1" : second)); }, false,
         nullptr, 0600});
    ASSERT_TRUE(file.readConfig().ok());
    const bool changed = second != "f1";
    // Writing to a second path would put settings read from one file into another, so a changed
    // answer is refused. The message names both paths.
    EXPECT_EQ(ErrorOf(file.writeConfig(SettingsMap::object(), nullptr)),
              changed ? "获取配置文件路径失败: the path changed from " + (dir / "f1") + " to " +
                            (dir / second) + " during the run"
                      : "");
    EXPECT_EQ(calls, 2u);
    // This lets a caller tell a refused path from other failures of the write.
    EXPECT_EQ(file.pathRefused(), changed);
    // A refused write leaves nothing behind, under either name.
    EXPECT_EQ(dir.list(), changed ? "" : "f1");
  }
}

TEST(SettingsFileTest, WritingCreatesDirectoriesAndFilesWithTheirModes) {
  TestDirectory dir;
  // Fixes the umask, so that the modes expected below do not depend on how the tests were started.
  ScopedUmask mask(022);
  SettingsMap mirrors = {{"registry-mirrors", {"https://m"}}};
  // No read comes first: a write on its own asks for the path, makes both missing directories and
  // creates the file.
  ASSERT_EQ(ErrorOf(SettingsFile(daemonInstallation(dir / "etc/docker/daemon.json"))
                        .writeConfig(mirrors, nullptr)),
            "");
  EXPECT_EQ(dir.read("etc/docker/daemon.json"),
            "{\n  \"registry-mirrors\": [\n    \"https://m\"\n  ]\n}");
  EXPECT_EQ(dir.mode("etc"), 0755u);
  EXPECT_EQ(dir.mode("etc/docker"), 0755u);
  EXPECT_EQ(dir.mode("etc/docker/daemon.json"), 0644u);

  ASSERT_EQ(ErrorOf(SettingsFile(clientFile(dir / "root/.docker/config.json"))
                        .writeConfig(SettingsMap::object(), nullptr)),
            "");
  EXPECT_EQ(dir.read("root/.docker/config.json"), "{}");
  // Only the file is kept private; the directory made for it has the same mode as the daemon
  // file's.
  EXPECT_EQ(dir.mode("root/.docker"), 0755u);
  EXPECT_EQ(dir.mode("root/.docker/config.json"), 0600u);

  // An existing file keeps its mode, whatever the variant's mode for a new one.
  dir.write("keep/daemon.json", "{}", 0640);
  ASSERT_EQ(
      ErrorOf(
          SettingsFile(daemonInstallation(dir / "keep/daemon.json")).writeConfig(mirrors, nullptr)),
      "");
  EXPECT_EQ(dir.mode("keep/daemon.json"), 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(dir.list("keep"), "daemon.json");
}

TEST(SettingsFileTest, WriteFailures) {
  TestDirectory dir;
  dir.write("plain-file", "x");
  ASSERT_EQ(::mkdir((dir / "a-directory").c_str(), 0755), 0);
  struct Case {
    std::string path;
    SettingsMap map;
    std::string error;
  };
  // The first three fail at the file system. The last two fail while the map is turned into text,
  // since JSON has no NaN and the top level has to be an object.
  const Case cases[] = {
      {"", SettingsMap::object(), "写入配置文件失败: open : no such file or directory"},
      {dir / "plain-file/sub/daemon.json", SettingsMap::object(),
       "写入配置文件失败: open " + (dir / "plain-file/sub/daemon.json") + ": not a directory"},
      {dir / "a-directory", SettingsMap::object(),
       "写入配置文件失败: open " + (dir / "a-directory") + ": is a directory"},
      {dir / "nan.json", SettingsMap{{"n", std::nan("")}},
       "序列化配置数据失败: unsupported value: NaN"},
      {dir / "list.json", SettingsMap::array(),
       "序列化配置数据失败: the settings are an array, not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ErrorOf(SettingsFile(daemonInstallation(c.path)).writeConfig(c.map, nullptr)),
              c.error);
  }
  // After all the failures only the two entries made above are there: no nan.json, no list.json
  // and no temporary file.
  EXPECT_EQ(dir.list(), "a-directory plain-file");
}

TEST(SettingsFileTest, MakingTheDirectoryFailsOnAReadOnlyFileSystem) {
  TestDirectory dir;
  ASSERT_EQ(::mkdir((dir / "etc").c_str(), 0755), 0);
  const std::string etc = dir / "etc";
  support::ChildResult result = support::RunInPrivateMounts([&] {
    // The directory is first bound onto itself to become a mount of its own, and a second call is
    // needed to make that mount read-only. This stops root as well, which taking away write
    // permission would not.
    if (::mount(etc.c_str(), etc.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, etc.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return std::string("mount: ") + std::strerror(errno);
    }
    return ErrorOf(SettingsFile(daemonInstallation(etc + "/docker/conf/daemon.json"))
                       .writeConfig(SettingsMap::object(), nullptr));
  });
  if (result.skipped) GTEST_SKIP() << "no mount namespace here";
  // The error names the first directory that could not be made, not the deepest one wanted.
  EXPECT_EQ(result.text, "创建目录失败: mkdir " + etc + "/docker: read-only file system");
}

TEST(SettingsFileTest, AFailedWriteKeepsTheOldFile) {
  TestDirectory dir;
  const std::string old = "{\"registry-mirrors\": [\"https://a\"], \"debug\": true}";
  dir.write("docker/daemon.json", old, 0640);
  const std::string docker = dir / "docker";
  support::ChildResult result = support::RunInPrivateMounts([&] {
    // Makes the directory read-only for this namespace alone, in the same two steps as the test
    // before.
    if (::mount(docker.c_str(), docker.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, docker.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return std::string("mount: ") + std::strerror(errno);
    }
    return ErrorOf(
        SettingsFile(daemonInstallation(docker + "/daemon.json"))
            .writeConfig(SettingsMap{{"registry-mirrors", SettingsMap::array()}}, nullptr));
  });
  if (result.skipped) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(result.text,
            "写入配置文件失败: open " + docker + "/daemon.json: read-only file system");
  // Read outside the namespace, where the file must still have its old bytes and not a reformatted
  // or shortened version.
  EXPECT_EQ(dir.read("docker/daemon.json"), old);
  EXPECT_EQ(dir.list("docker"), "daemon.json");
}

// Files as they are found on hosts: written by hand, by other tools, by the Docker client.
const char* const kRealWorldFiles[] = {
    R"json({
    "log-driver": "json-file",
    "log-opts": {"max-size": "10m", "max-file": "3", "labels": "production_status"},
    "registry-mirrors": ["https://mirror.example.com", "https://m2.example.org/"],
    "insecure-registries": ["10.0.0.5:5000", "registry.local"],
    "exec-opts": ["native.cgroupdriver=systemd"],
    "data-root": "/data/docker",
    "storage-driver": "overlay2",
    "live-restore": true,
    "debug": false,
    "max-concurrent-downloads": 10,
    "shutdown-timeout": 15,
    "default-shm-size": "64M",
    "default-ulimits": {"nofile": {"Name": "nofile", "Hard": 64000, "Soft": 64000}},
    "default-address-pools": [{"base": "172.80.0.0/16", "size": 24}],
    "features": {"buildkit": true},
    "runtimes": {"nvidia": {"path": "nvidia-container-runtime", "runtimeArgs": []}},
    "experimental": null,
    "comment": "备注：镜像加速 <test> & \"quoted\" \\ \/ \u00e9 \t",
    "ratio": 0.75, "huge": 12345678901234567890, "tiny": 1.5e-7, "big": 1e21, "f": 1.0
})json",
    R"json({
	"auths": {
		"https://index.docker.io/v1/": {
			"auth": "dXNlcjpwYXNz"
		},
		"ghcr.io": {"auth": "Z2g6dG9rZW4=", "identitytoken": "x"}
	},
	"credsStore": "desktop",
	"currentContext": "default",
	"plugins": {"-x-cli-hints": {"enabled": "true"}},
	"psFormat": "table {{.ID}}\t{{.Image}}\t{{.Names}}",
	"HttpHeaders": {"User-Agent": "Docker-Client/24.0 (linux)"},
	"proxies": {"default": {"httpProxy": "http://proxy:3128", "noProxy": "localhost,127.0.0.1"}},
	"detachKeys": "ctrl-e,e",
	"kubernetes": {"namespace": "默认"},
	"emoji": "\ud83d\ude00 😀",
	"separators": "a\u2028b\u2029c"
})json",
    "{}",
    "null",
};

TEST(SettingsFileTest, RoundTripsKeepEveryValueAndComeOutInTheWrittenForm) {
  // Each file gets a directory of its own and goes through two rounds of read and write.
  for (const char* original : kRealWorldFiles) {
    SCOPED_TRACE(original);
    TestDirectory dir;
    dir.write("daemon.json", original, 0640);
    SettingsFile file(daemonInstallation(dir / "daemon.json"));
    base::Result<SettingsMap> map = file.readConfig();
    ASSERT_TRUE(map.ok()) << map.error().message;
    ASSERT_EQ(ErrorOf(file.writeConfig(map.value(), nullptr)), "");

    const std::string written = dir.read("daemon.json");
    EXPECT_EQ(written, serialiseSettings(map.value()));
    // The written form ends with its closing brace and not with a newline.
    EXPECT_NE(written.back(), '\n');
    // Another reader agrees that nothing was lost: the same value, key for key.
    dir.write("original.json", std::string(original) == "null" ? "{}" : original);
    // A file holding null is read as an empty map, which is why its original was stored as "{}"
    // for this comparison.
    const std::string expected = support::PythonJsonValue(dir / "original.json");
    EXPECT_EQ(support::PythonJsonValue(dir / "daemon.json"), expected);
    // A text that starts with "python" is taken as a failure of the helper. Without this line, two
    // equal failures would pass as equal values.
    EXPECT_EQ(expected.rfind("python", 0), std::string::npos) << expected;

    // A second round changes nothing.
    base::Result<SettingsMap> again = file.readConfig();
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(ErrorOf(file.writeConfig(again.value(), nullptr)), "");
    EXPECT_EQ(dir.read("daemon.json"), written);
    EXPECT_EQ(dir.mode("daemon.json"), 0640u);
  }
}

TEST(SettingsFileTest, TheWrittenFormOfARealFile) {
  // The input covers what the written form changes. Keys are sorted at each level, 1.0 becomes 1,
  // and 0.0000001 becomes 1e-7. The huge integer keeps 17 digits, the precision of a 64-bit float,
  // and ends in zeros. The signs <, > and & are escaped, while an escaped é comes out as the
  // letter.
  base::Result<SettingsMap> map = parseSettings(
      R"({"registry-mirrors": ["https://m"], "log-opts": {"max-size": "10m", "max-file": "3"},)"
      R"( "live-restore": true, "huge": 12345678901234567890, "tiny": 0.0000001,)"
      R"( "f": 1.0, "html": "<a>&</a>", "e": "\u00e9"})");
  ASSERT_TRUE(map.ok()) << map.error().message;
  EXPECT_EQ(serialiseSettings(map.value()),
            "{\n"
            "  \"e\": \"é\",\n"
            "  \"f\": 1,\n"
            "  \"html\": \"\\u003ca\\u003e\\u0026\\u003c/a\\u003e\",\n"
            "  \"huge\": 12345678901234567000,\n"
            "  \"live-restore\": true,\n"
            "  \"log-opts\": {\n"
            "    \"max-file\": \"3\",\n"
            "    \"max-size\": \"10m\"\n"
            "  },\n"
            "  \"registry-mirrors\": [\n"
            "    \"https://m\"\n"
            "  ],\n"
            "  \"tiny\": 1e-7\n"
            "}");
}

TEST(SettingsFileTest, EnsureDirectoryExists) {
  TestDirectory dir;
  dir.write("plain-file", "x");
  ScopedUmask mask(022);
  struct Case {
    std::string path;
    std::string error;
  };
  // The first path has a doubled slash, a dot and a step back, and has to come out as a/b/d. A
  // bare file name and an empty path have no directory to make, so they succeed.
  const Case cases[] = {
      {dir / "a//b/./c/../d/daemon.json", ""},
      {dir / "plain-file/x/daemon.json", ""},  // not to be judged here: the write reports it
      {"relative-name.json", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    base::Result<base::HeldPath> held = base::HoldPath(c.path);
    ASSERT_TRUE(held.ok()) << held.error().message;
    base::Status made = ensureDirectoryExists(held.value());
    EXPECT_EQ(ErrorOf(made), c.error);
  }
  EXPECT_EQ(dir.list("a"), "b");
  // The c is dropped together with the two dots after it and is not made on the way.
  EXPECT_EQ(dir.list("a/b"), "d");
  EXPECT_EQ(dir.mode("a/b/d"), 0755u);
}

// ---- another writer between the read and the write -------------------------------------

std::string noticeLine(const std::string& text) {
  return Lib::renderStyled(Lib::styles::notice, text, Lib::colourEnabled()) + "\n";
}

// Replaces the file as most programs do: a new file renamed over it.
void replaceByRename(const TestDirectory& dir, const std::string& name,
                     const std::string& content) {
  dir.write(name + ".new", content);
  // The rename puts a different file under the old name, so the change can be noticed even if the
  // size is the same.
  ASSERT_EQ(::rename((dir / (name + ".new")).c_str(), (dir / name).c_str()), 0);
}

// The change a command makes: one key more.
void addMine(SettingsMap& map) { map["mine"] = true; }

TEST(SettingsFileTest, AChangeByAnotherProgramIsKeptAndTheCommandsChangeMadeOnIt) {
  const std::string reapplied = "配置文件已被其他程序修改，已在其最新内容上重新应用本次更改：";

  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file at the read
    std::function<void(const TestDirectory&)> meddle;
    std::string error;
    std::optional<std::string> after;  // none: no file afterwards
    // Whether the message about applying the change again is expected; a write that fails prints
    // nothing.
    bool notice;
  };
  // The meddling happens between the read and the write. Where the other program left readable
  // content, the result holds its value and the key mine. Where it removed the file, the change is
  // made on an empty map and the old key does not come back. Where it left broken content, the
  // write fails and the file stays as it was found.
  const Case cases[] = {
      {"unchanged", "{\"theirs\": 1}", [](const TestDirectory&) {}, "",
       "{\n  \"mine\": true,\n  \"theirs\": 1\n}", false},
      {"replaced by rename", "{\"theirs\": 1}",
       [](const TestDirectory& dir) { replaceByRename(dir, "f.json", "{\"theirs\": 2}"); }, "",
       "{\n  \"mine\": true,\n  \"theirs\": 2\n}", true},
      {"rewritten in place, same length", "{\"theirs\": 1}",
       [](const TestDirectory& dir) {
         // Written in place with the same size: only the times tell. File times advance by
         // the kernel's clock tick, so the write waits for the next one.
         ::usleep(20'000);
         std::string path = dir / "f.json";
         // Mode r+ neither empties nor replaces the file, so the same file keeps its 13 bytes and
         // only one digit differs.
         FILE* file = std::fopen(path.c_str(), "r+");
         ASSERT_NE(file, nullptr);
         std::fputs("{\"theirs\": 3}", file);
         std::fclose(file);
       },
       "", "{\n  \"mine\": true,\n  \"theirs\": 3\n}", true},
      {"made meanwhile", std::nullopt,
       [](const TestDirectory& dir) { dir.write("f.json", "{\"theirs\": 4}"); }, "",
       "{\n  \"mine\": true,\n  \"theirs\": 4\n}", true},
      {"removed meanwhile", "{\"theirs\": 1}",
       [](const TestDirectory& dir) { ASSERT_EQ(::unlink((dir / "f.json").c_str()), 0); }, "",
       "{\n  \"mine\": true\n}", true},
      {"made unreadable meanwhile", "{\"theirs\": 1}",
       [](const TestDirectory& dir) { replaceByRename(dir, "f.json", "{\"theirs\": "); },
       "配置文件已被其他程序修改，解析配置文件失败: unexpected end of JSON input",
       "{\"theirs\": ", false},
      {"a directory put there", "{\"theirs\": 1}",
       [](const TestDirectory& dir) {
         ASSERT_EQ(::unlink((dir / "f.json").c_str()), 0);
         ASSERT_EQ(::mkdir((dir / "f.json").c_str(), 0755), 0);
       },
       "写入配置文件失败: open ", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    if (c.before) {
      dir.write("f.json", *c.before);
    }
    SettingsFile file(clientFile(dir / "f.json"));
    base::Result<SettingsMap> map = file.readConfig();
    ASSERT_TRUE(map.ok()) << map.error().message;
    // Must come after the read has noted the state of the file and before the write compares it.
    c.meddle(dir);
    ::testing::internal::CaptureStdout();
    const std::string error = ErrorOf(file.writeConfig(map.value(), addMine));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Only the beginning is compared, because the message for the directory goes on with a path
    // that differs from run to run.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    // An empty expectation is the beginning of every text, so success has to be tested separately.
    EXPECT_EQ(error.empty(), c.error.empty()) << error;
    EXPECT_EQ(printed, c.notice ? noticeLine(reapplied + " " + (dir / "f.json")) : "");
    if (c.after) {
      EXPECT_EQ(dir.read("f.json"), *c.after);
    } else {
      // In the case without content afterwards a directory stands under the name. It may stay, but
      // it must not have been replaced by a file.
      EXPECT_FALSE(dir.exists("f.json") && !std::filesystem::is_directory(dir / "f.json"));
    }
    // Nothing beside the file: no temporary file, no lock file.
    EXPECT_EQ(dir.list(), "f.json");
  }
}

TEST(SettingsFileTest, TheCommandsChangeIsMadeOnTheMapHandedInWhenTheFileIsUnchanged) {
  // A forced overwrite hands in a map of its own instead of the content read.
  TestDirectory dir;
  dir.write("daemon.json", "not json");
  SettingsFile file(daemonInstallation(dir / "daemon.json"));
  // The failed read still notes the state of the file, and so the write can tell that nothing has
  // changed since.
  ASSERT_FALSE(file.readConfig().ok());
  // With the file unchanged, the change is made on the map handed in, and the unreadable content
  // is replaced by both keys.
  ASSERT_EQ(ErrorOf(file.writeConfig(SettingsMap{{"log-level", "error"}}, addMine)), "");
  EXPECT_EQ(dir.read("daemon.json"), "{\n  \"log-level\": \"error\",\n  \"mine\": true\n}");
}

TEST(SettingsFileTest, AnUnreadableFileMadeReadableMeanwhileKeepsItsNewContent) {
  // The file could not be parsed at the read; whoever fixed it meanwhile is not overwritten.
  TestDirectory dir;
  dir.write("daemon.json", "not json");
  SettingsFile file(daemonInstallation(dir / "daemon.json"));
  ASSERT_FALSE(file.readConfig().ok());
  replaceByRename(dir, "daemon.json", "{\"fixed\": true}");
  ::testing::internal::CaptureStdout();
  // The file differs from the one that failed to parse, so the map handed in is dropped, log-level
  // with it, and only the key mine is added to the repaired content. The capture just keeps the
  // notice out of the test's own output.
  ASSERT_EQ(ErrorOf(file.writeConfig(SettingsMap{{"log-level", "error"}}, addMine)), "");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(dir.read("daemon.json"), "{\n  \"fixed\": true,\n  \"mine\": true\n}");
}

// Whether another open of the directory could lock it now.
bool directoryIsLocked(const std::string& path) {
  // A flock belongs to one opening of the directory, so a fresh open competes with the lock of a
  // SettingsFile even within the same process. LOCK_NB makes the attempt return at once and not
  // wait.
  base::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    return false;
  }
  // Any other failure, such as a directory that does not exist, does not count as locked.
  return errno == EWOULDBLOCK;
}

TEST(SettingsFileTest, TheDirectoryIsLockedFromTheReadToTheWrite) {
  struct Case {
    std::string name;
    std::string file;       // the settings file's path in the test directory
    std::string locked;     // the directory locked from the read on
    std::string madeLater;  // a directory the write makes and locks as well
  };
  // If the file's directory is missing, the nearest one that exists is locked in its place: home
  // for home/.docker/config.json.
  const Case cases[] = {
      {"existing directory", "docker/f.json", "docker", ""},
      {"missing directory", "home/.docker/config.json", "home", "home/.docker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    ASSERT_EQ(::mkdir((dir / c.locked).c_str(), 0755), 0);
    SettingsFile file(clientFile(dir / c.file));
    EXPECT_FALSE(directoryIsLocked(dir / c.locked));
    ASSERT_TRUE(file.readConfig().ok());
    EXPECT_TRUE(directoryIsLocked(dir / c.locked));
    ASSERT_EQ(ErrorOf(file.writeConfig(SettingsMap::object(), nullptr)), "");
    // The SettingsFile still exists here, so it was the write that gave up the lock and not the
    // destructor.
    EXPECT_FALSE(directoryIsLocked(dir / c.locked));
    if (!c.madeLater.empty()) {
      EXPECT_FALSE(directoryIsLocked(dir / c.madeLater));
    }
    EXPECT_EQ(dir.read(c.file), "{}");
  }
}

TEST(SettingsFileTest, ACommandThatWillNotWriteLetsTheDirectoryGo) {
  TestDirectory dir;
  dir.write("docker/f.json", "{}");
  SettingsFile file(clientFile(dir / "docker/f.json"));
  ASSERT_TRUE(file.readConfig().ok());
  EXPECT_TRUE(directoryIsLocked(dir / "docker"));
  // The object lives on to the end of the test, so the lock has to go with this call.
  file.release();
  EXPECT_FALSE(directoryIsLocked(dir / "docker"));
}

TEST(SettingsFileTest, ASecondRunWaitsForTheFirstAndBuildsOnItsWrite) {
  TestDirectory dir;
  dir.write("docker/f.json", "{\"count\": 0}");
  const std::string path = dir / "docker/f.json";
  // Builds on the value found in the map, so a lost update would show: two runs that both started
  // from 0 would leave 1.
  auto increment = [](SettingsMap& map) { map["count"] = map["count"].get<int>() + 1; };
  // A byte through ready tells the second run to start, and a byte through done brings back how it
  // went.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  // The second run is forked before the first one locks, so that it holds no copy of the lock.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go = 0;
    // Holds the child back until the parent has read and therefore has the lock; otherwise the
    // child could come first.
    if (::read(ready[0], &go, 1) != 1) ::_exit(1);
    SettingsFile second(clientFile(path));
    base::Result<SettingsMap> map = second.readConfig();
    // The write is tried only after a good read, and the answer is y only if both succeeded.
    char byte = map.ok() && second.writeConfig(map.value(), increment).ok() ? 'y' : 'n';
    if (::write(done[1], &byte, 1) != 1) ::_exit(1);
    ::_exit(0);
  }
  ::close(done[1]);
  SettingsFile first(clientFile(path));
  base::Result<SettingsMap> read = first.readConfig();
  ASSERT_TRUE(read.ok());
  // Sent only now that the first run has its lock.
  ASSERT_EQ(::write(ready[1], "g", 1), 1);
  // The second run is held at its read while the first holds the file.
  pollfd waiting{done[0], POLLIN, 0};
  // A result of 0 means that 200 milliseconds passed without an answer. A child that had ended
  // early would have closed its end of the pipe, and poll would have returned 1.
  EXPECT_EQ(::poll(&waiting, 1, 200), 0);
  ::testing::internal::CaptureStdout();
  // This write gives up the lock, which lets the second run's read go on.
  ASSERT_EQ(ErrorOf(first.writeConfig(read.value(), increment)), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // nothing to apply again
  char byte = 0;
  // The parent has closed its own writing end, so if the child dies without an answer this read
  // returns 0 and does not wait forever.
  ASSERT_EQ(::read(done[0], &byte, 1), 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
  EXPECT_EQ(byte, 'y');
  // Two increments: the second run read what the first wrote.
  EXPECT_EQ(dir.read("docker/f.json"), "{\n  \"count\": 2\n}");
}

}  // namespace
}  // namespace app::Utils
