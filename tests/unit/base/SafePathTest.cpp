/*
 * Checks which paths HoldPath accepts and what its result is good for afterwards. A HeldPath
 * carries a directory that exists, the names of directories still missing below it and the file's
 * name; OpenHeldFile and MakeMissingDirectories work from that object rather than from the path.
 * The two tables about ownership build trees with foreign owners, which takes root, and are
 * skipped otherwise. The remaining tests cover renames, special files and directories that appear
 * between the two steps.
 */
#include "base/SafePath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/TestDirectory.hpp"

namespace base {
namespace {

using support::TestDirectory;

// The refusal messages expected below spell out 1000, so they have to change along with this
// value.
constexpr uid_t kOtherUser = 1000;

// What holding a path gives: the error, or the held directory, the directories still to make
// and the file's name, all with the test directory shown as "D".
std::string held(const TestDirectory& dir, const std::string& path) {
  // Replaces each occurrence of the test directory's path, going on behind the last match, so that
  // expected texts do not depend on where the directory was made.
  auto shown = [&](const std::string& text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(dir.path(), from)) != std::string::npos;
         from = at + dir.path().size()) {
      out.append(text, from, at - from);
      out.push_back('D');
    }
    out.append(text, from);
    return out;
  };
  // Looked at only when holding fails: unsafe tells a path refused for its owner or mode from an
  // ordinary error such as a link loop.
  HoldFailure failure;
  Result<HeldPath> result = HoldPath(path, &failure);
  if (!result) {
    return shown((failure.unsafe ? "refused: " : "error: ") + result.error().message);
  }
  const HeldPath& h = result.value();
  // Each missing directory brings its own leading space, so two give "D | new deeper | f" and none
  // gives "D/real | | f".
  std::string text = shown(h.directoryPath) + " |";
  for (const std::string& missing : h.missing) text += " " + missing;
  text += " | " + h.name;
  // Set for "file/f", where a regular file stands in a directory's place. Holding such a path
  // still succeeds, so the flag is the sign of it here.
  if (h.unreachable != 0) text += " | unreachable";
  return text;
}

void makeDirectory(const TestDirectory& dir, const std::string& name, mode_t mode, uid_t owner = 0,
                   gid_t group = 0) {
  ASSERT_EQ(::mkdir((dir / name).c_str(), 0700), 0) << name;
  // mkdir's mode is cut by the umask and chmod's is not: under 022, a directory asked for as 0775
  // would come out as 0755.
  ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
  ASSERT_EQ(::lchown((dir / name).c_str(), owner, group), 0);
}

void makeLink(const TestDirectory& dir, const std::string& name, const std::string& target,
              uid_t owner = 0) {
  ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0) << name;
  // lchown gives away the link itself; chown would follow it and change the target's owner.
  ASSERT_EQ(::lchown((dir / name).c_str(), owner, owner), 0);
}

TEST(SafePathTest, HoldsWhatOnlyRootControlsAndRefusesTheRest) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  TestDirectory dir;
  dir.write("real/f", "x");
  dir.write("file", "x");
  makeDirectory(dir, "links", 0755);
  // A relative target is read from the link's own directory, so this leads to real/f at the top of
  // the tree.
  makeLink(dir, "links/relative", "../real/f");
  makeLink(dir, "links/absolute", dir / "links/relative");
  makeLink(dir, "links/loop", "loop");
  makeLink(dir, "links/up", "../real");
  makeDirectory(dir, "users", 0755, kOtherUser, kOtherUser);
  dir.write("users/f", "x");
  // The target is root's, so the link's owner alone is the ground for refusal. The next link is
  // the reverse: root's own, but leading into another user's directory.
  makeLink(dir, "theirs", "real/f", kOtherUser);
  makeLink(dir, "into-theirs", "users/f");
  makeDirectory(dir, "group", 0775, 0, kOtherUser);
  makeDirectory(dir, "setgid", 02755, 0, kOtherUser);
  // In a sticky directory another user cannot rename or remove root's entries, so the writable
  // mode does not by itself rule a path out; the owner of the entry decides.
  makeDirectory(dir, "sticky", 01777);
  dir.write("sticky/roots", "x");
  dir.write("sticky/theirs", "x");
  ASSERT_EQ(::chown((dir / "sticky/theirs").c_str(), kOtherUser, kOtherUser), 0);
  makeLink(dir, "sticky/link", "../real/f", kOtherUser);
  makeDirectory(dir, "sticky/their-dir", 0755, kOtherUser, kOtherUser);

  struct Case {
    std::string path;
    std::string expected;
  };
  // In "new/gone/../f" the ".." takes "gone" off the missing directories again, which leaves only
  // "new" to make.
  const Case cases[] = {
      {dir / "real/f", "D/real | | f"},
      {dir / "real//./f", "D/real | | f"},
      {dir / "new/deeper/f", "D | new deeper | f"},
      {dir / "new/gone/../f", "D | new | f"},
      {dir / "links/relative", "D/real | | f"},
      {dir / "links/absolute", "D/real | | f"},
      // ".." after a link is the parent of where the link led, not of the link.
      {dir / "links/up/../file", "D | | file"},
      {dir / "file/f", "D | file | f | unreachable"},
      {dir / "real/..", "D | | ."},
      {"", " | | "},
      {dir / "links/loop", "error: stat D/links/loop: too many levels of symbolic links"},
      {dir / "users/f", "refused: unsafe path: D/users is owned by uid 1000"},
      {dir / "theirs", "refused: unsafe path: link D/theirs is owned by uid 1000"},
      {dir / "into-theirs", "refused: unsafe path: D/users is owned by uid 1000"},
      {dir / "group/f", "refused: unsafe path: D/group is writable by group or others (mode 0775)"},
      {dir / "setgid/f", "D/setgid | | f"},
      {dir / "sticky/roots", "D/sticky | | roots"},
      {dir / "sticky/missing", "D/sticky | | missing"},
      {dir / "sticky/theirs", "refused: unsafe path: D/sticky/theirs is owned by uid 1000"},
      {dir / "sticky/link", "refused: unsafe path: link D/sticky/link is owned by uid 1000"},
      {dir / "sticky/their-dir/f", "refused: unsafe path: D/sticky/their-dir is owned by uid 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(held(dir, c.path), c.expected);
  }
}

TEST(SafePathTest, APrivateDirectoryIsOneNoOtherUserCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  TestDirectory dir;
  makeDirectory(dir, "roots", 0755);
  makeDirectory(dir, "roots/closed", 0700);
  makeDirectory(dir, "setgid", 02755, 0, kOtherUser);
  makeDirectory(dir, "theirs", 0755, kOtherUser, kOtherUser);
  // Root's own directory, yet the owner of the one above can rename it and put another in its
  // place.
  makeDirectory(dir, "theirs/roots", 0755);
  makeDirectory(dir, "group", 0775, 0, kOtherUser);
  // Group 0 with write permission: not private either, even though the group is root's.
  makeDirectory(dir, "roots-group", 0775);
  makeDirectory(dir, "others", 0757);
  makeDirectory(dir, "sticky", 01777);
  makeDirectory(dir, "sticky/roots", 0755);
  makeLink(dir, "to-roots", "roots");
  makeLink(dir, "to-sticky", "sticky");
  makeLink(dir, "their-link", "roots", kOtherUser);
  dir.write("file", "x");

  struct Case {
    std::string path;
    bool isPrivate;
  };
  // The answer is a plain bool, so a missing path, a regular file and an unsafe directory all read
  // as false.
  const Case cases[] = {
      {"/", true},
      {dir / "roots", true},
      {dir / "roots/", true},
      {dir / "roots/closed", true},
      {dir / "setgid", true},
      {dir / "to-roots", true},
      // Below a sticky directory a directory of root's is root's alone.
      {dir / "sticky/roots", true},
      {dir / "theirs", false},
      {dir / "theirs/roots", false},
      {dir / "group", false},
      {dir / "roots-group", false},
      {dir / "others", false},
      // Anyone may add a name to a sticky directory.
      {dir / "sticky", false},
      {dir / "to-sticky", false},
      {dir / "their-link", false},
      {dir / "file", false},
      {dir / "missing", false},
      {dir / "file/below", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsPrivateDirectory(c.path), c.isPrivate);
  }
}

TEST(SafePathTest, TheHeldDirectoryStaysWhereItWasWhateverHappensToItsName) {
  TestDirectory dir;
  dir.write("a/f", "first");
  Result<HeldPath> held = HoldPath(dir / "a/f");
  ASSERT_TRUE(held.ok()) << held.error().message;
  // Frees the name "a" for a second tree. Looking the path up again would now find "second"; the
  // held directory still leads to "first".
  ASSERT_EQ(::rename((dir / "a").c_str(), (dir / "moved").c_str()), 0);
  dir.write("a/f", "second");
  // Two layers: the Result fails on an error, and the optional inside is empty when there is no
  // such file.
  Result<std::optional<OpenedFile>> opened = OpenHeldFile(held.value());
  ASSERT_TRUE(opened.ok() && opened.value());
  char text[16] = {};
  ASSERT_EQ(::read(opened.value()->fd.get(), text, sizeof text), 5);
  EXPECT_STREQ(text, "first");
}

TEST(SafePathTest, OnlyRegularFilesAreOpened) {
  TestDirectory dir;
  dir.write("f", "x");
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
  // Opening a FIFO to read normally blocks until a writer comes, and none does here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // The link is followed before the file is judged, which is why the expected message names
  // /dev/zero.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  struct Case {
    std::string path;
    std::string error;  // empty when opened; "absent" when there is no file
  };
  const Case cases[] = {
      {dir / "f", ""},
      {dir / "missing", "absent"},
      {dir / "d", "read " + (dir / "d") + ": is a directory"},
      {dir / "fifo", "open " + (dir / "fifo") + ": not a regular file"},
      {dir / "zero", "open /dev/zero: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<HeldPath> held = HoldPath(c.path);
    ASSERT_TRUE(held.ok()) << held.error().message;
    Result<std::optional<OpenedFile>> opened = OpenHeldFile(held.value());
    // Folds the three outcomes into one text: the error's message, "" for an opened file, "absent"
    // for an empty optional.
    EXPECT_EQ(!opened ? opened.error().message : opened.value() ? "" : "absent", c.error);
  }
}

TEST(SafePathTest, MissingDirectoriesAreMadeAndJudged) {
  TestDirectory dir;
  // Keeps the mode expected of x/y at the end independent of the umask the tests were started
  // with.
  support::ScopedUmask mask(022);
  Result<HeldPath> held = HoldPath(dir / "x/y/f");
  ASSERT_TRUE(held.ok());
  ASSERT_EQ(::mkdir((dir / "x").c_str(), 0777), 0);  // someone was quicker, and careless
  ASSERT_EQ(::chmod((dir / "x").c_str(), 0777), 0);
  // x was missing when the path was held and exists by now. It is judged like any directory on the
  // way, not accepted because it is already there.
  Status made = MakeMissingDirectories(held.value());
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message,
            "unsafe path: " + (dir / "x") + " is writable by group or others (mode 0777)");

  ASSERT_EQ(::chmod((dir / "x").c_str(), 0755), 0);
  // Held afresh, now that x exists with a mode that passes, which leaves y to be made.
  held = HoldPath(dir / "x/y/f");
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(MakeMissingDirectories(held.value()).ok());
  // Making the directories updates the held path in place: nothing is missing any more, and the
  // full path reads as before.
  EXPECT_EQ(held.value().path(), dir / "x/y/f");
  EXPECT_TRUE(held.value().missing.empty());
  EXPECT_EQ(dir.mode("x/y"), 0755u);
}

}  // namespace
}  // namespace base
