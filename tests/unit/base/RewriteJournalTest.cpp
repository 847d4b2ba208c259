/*
 * Tests the journal that lets an interrupted in-place rewrite of a file be finished later. The
 * first tests fix its format: the entry's name, a header with inode, length and backup name, and a
 * trailer with a checksum. The others use LeftBehind to build the state a killed run leaves, first
 * the journal and then the torn mark on the file, and call CompleteInterruptedRewrite on it. A
 * whole journal that matches the file is carried out and removed, one that does not match is
 * removed with the file unchanged, and an entry that does not look like a journal of ours stays
 * where it is.
 */
#include "base/RewriteJournal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ErrorText.hpp"
#include "support/TestDirectory.hpp"

namespace base {
namespace {

using support::TestDirectory;

constexpr std::string_view kFirst = "zorvo-helper rewrite journal 1\n";

// Adds only the first line. The caller writes the rest, including the empty line that ends a
// header, so that a case can leave out or spoil any part of it.
std::string header(std::string_view fields) { return std::string(kFirst) + std::string(fields); }

TEST(RewriteJournalTest, NameIsHiddenBesideTheFileAndFitsAnEntry) {
  struct Case {
    std::string file;
    std::string expected;
  };
  // A long file name is cut to 200 bytes: with the dot before it and the 16 bytes of the suffix,
  // the third case comes to 217, within the 255 that an entry's name may have.
  const Case cases[] = {
      {"daemon.json", ".daemon.json.rewrite-journal"},
      {"config.json", ".config.json.rewrite-journal"},
      {std::string(255, 'n'), "." + std::string(200, 'n') + ".rewrite-journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(JournalName(c.file), c.expected);
    EXPECT_LE(JournalName(c.file).size(), 255u);
  }
}

TEST(RewriteJournalTest, HeaderReadsBackAsWritten) {
  // These cover the largest inode number, a length that does not fit 32 bits, and the longest
  // name. The line feed in a name survives because the name is read by its byte count and not up
  // to the end of a line.
  const JournalHeader cases[] = {
      {131075, 2517, "daemon.json.bak-20270105-035702"},
      {0, 0, "b"},
      {~ino_t{0}, 1ULL << 40, "config.json.bak-20270105-035702-17"},
      {2, 3, "name with\nline feed"},
      {2, 3, std::string(255, 'n')},
  };
  for (const JournalHeader& c : cases) {
    SCOPED_TRACE(c.backup);
    const std::string text = RenderJournalHeader(c);
    // The text follows the header in the journal: the header ends where the parse says.
    std::optional<ParsedJournalHeader> parsed = ParseJournalHeader(text + "{\n  \"a\": 1\n}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->header, c);
    EXPECT_EQ(parsed->size, text.size());
  }
}

TEST(RewriteJournalTest, HeaderInTheWrittenForm) {
  // The 17 is the number of bytes in "daemon.json.bak-1". An empty line ends the header.
  EXPECT_EQ(RenderJournalHeader({8, 9, "daemon.json.bak-1"}),
            header("inode 8\nlength 9\nbackup 17 daemon.json.bak-1\n\n"));
}

TEST(RewriteJournalTest, AnythingElseIsNoHeader) {
  struct Case {
    const char* why;
    std::string start;
  };
  // Nearly every case spoils one thing in a header that would otherwise parse.
  // 18446744073709551616 is 2^64, one more than 64 bits hold; the number below it fits but is
  // still refused as a length. The NUL is added as a separate char because a string_view made from
  // a literal ends at the first NUL.
  const Case cases[] = {
      {"empty", ""},
      {"another first line",
       "zorvo-helper rewrite journal 2\ninode 2\nlength 3\n"
       "backup 1 b\n\n"},
      {"cut short in the first line", "zorvo-helper rewr"},
      {"cut short in a field", header("inode 2\nlen")},
      {"cut short before the empty line", header("inode 2\nlength 3\nbackup 1 b\n")},
      {"a field missing", header("inode 2\nbackup 1 b\n\n")},
      {"fields out of order", header("length 3\ninode 2\nbackup 1 b\n\n")},
      {"a leading zero", header("inode 02\nlength 3\nbackup 1 b\n\n")},
      {"a sign", header("inode +2\nlength 3\nbackup 1 b\n\n")},
      {"no number", header("inode \nlength 3\nbackup 1 b\n\n")},
      {"two spaces", header("inode  2\nlength 3\nbackup 1 b\n\n")},
      {"out of range", header("inode 2\nlength 18446744073709551616\nbackup 1 b\n\n")},
      {"a length past any file", header("inode 2\nlength 18446744073709551615\n"
                                        "backup 1 b\n\n")},
      {"a name longer than its count", header("inode 2\nlength 3\nbackup 1 bb\n\n")},
      {"a name shorter than its count", header("inode 2\nlength 3\nbackup 3 b\n\n")},
      {"an empty name", header("inode 2\nlength 3\nbackup 0 \n\n")},
      {"a name with a slash", header("inode 2\nlength 3\nbackup 5 ../b\n\n")},
      {"the directory's own name", header("inode 2\nlength 3\nbackup 2 ..\n\n")},
      {"a name with a NUL", header("inode 2\nlength 3\nbackup 3 a") + '\0' + "b\n\n"},
      {"a name too long for an entry",
       header("inode 2\nlength 3\nbackup 256 " + std::string(256, 'n') + "\n\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(ParseJournalHeader(c.start).has_value());
  }
}

TEST(RewriteJournalTest, ChecksumIsFnv1a64PieceByPiece) {
  struct Case {
    std::vector<std::string_view> pieces;
    std::uint64_t expected;
  };
  // With no pieces the value is the FNV-1a starting value. "foobar" gives the same sum whole or in
  // pieces, and an empty piece changes nothing.
  const Case cases[] = {
      {{}, 0xcbf29ce484222325ULL},
      {{"a"}, 0xaf63dc4c8601ec8cULL},
      {{"foobar"}, 0x85944171f73967e8ULL},
      {{"foo", "", "bar"}, 0x85944171f73967e8ULL},
  };
  for (const Case& c : cases) {
    JournalChecksum checksum;
    for (std::string_view piece : c.pieces) {
      checksum.add(piece);
    }
    EXPECT_EQ(checksum.value(), c.expected);
  }
}

TEST(RewriteJournalTest, TrailerIsOneLineOfFixedLength) {
  // 0 and 1 have to be padded with leading zeros to reach the fixed length, which is 26 bytes:
  // "checksum ", 16 hex digits and a line feed.
  const std::uint64_t cases[] = {0, 1, 0x85944171f73967e8ULL, ~std::uint64_t{0}};
  for (std::uint64_t c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(RenderJournalTrailer(c).size(), JournalTrailerSize());
  }
  EXPECT_EQ(RenderJournalTrailer(0x85944171f73967e8ULL), "checksum 85944171f73967e8\n");
}

// ---- a journal left behind ---------------------------------------------------------------

struct LeftBehind {
  // Members are destroyed in reverse order, so held goes before the directory it refers to.
  TestDirectory dir;
  HeldPath held;

  // The file and its backup start with the same content, as they do before a rewrite. The check is
  // an EXPECT because a failing ASSERT returns from its function, which a constructor does not
  // allow.
  explicit LeftBehind(std::string_view old) {
    dir.write("daemon.json", old);
    dir.write("daemon.json.bak-1", old);
    Result<HeldPath> holding = HoldPath(dir / "daemon.json");
    EXPECT_TRUE(holding);
    held = std::move(holding).value();
  }
  // Reads the file as it is at the time of the call. journal() passes this on, so it has to run
  // before tear(): with an empty old file the mark makes the length 1 instead of 0.
  struct stat status() const {
    struct stat found {};
    EXPECT_EQ(::stat((dir / "daemon.json").c_str(), &found), 0);
    return found;
  }
  // What a run killed right after the journal was on disk leaves.
  void journal(std::string_view text) {
    // The Journal object ends with this function while its entry stays in the directory, which is
    // what the tests rely on.
    Result<Journal> written = WriteJournal(held, status(), "daemon.json.bak-1", Content::Of(text));
    ASSERT_TRUE(written) << written.error().message;
  }
  std::string journalPath() const { return dir / ".daemon.json.rewrite-journal"; }
  // What a run killed after the first byte was made the torn mark leaves.
  void tear() const {
    const int fd = ::open((dir / "daemon.json").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The one byte written from "" is its terminating NUL, so the torn mark is a NUL in place of
    // the first byte. The file is opened without O_TRUNC, and the rest of the old content stays.
    ASSERT_EQ(::pwrite(fd, "", 1, 0), 1);
    ::close(fd);
  }
};

TEST(RewriteJournalTest, AWholeJournalCompletesTheRewrite) {
  // The new text has 12 bytes. The old ones have 28, 2 and 0, so completing the rewrite has to
  // shorten the file once and lengthen it twice.
  const std::string olds[] = {"{\"a\": [1, 2, 3, 4, 5, 6, 7]}", "{}", ""};
  for (const std::string& old : olds) {
    SCOPED_TRACE(old);
    LeftBehind left(old);
    left.journal("{\n  \"a\": 1\n}");
    left.tear();
    EXPECT_EQ(left.dir.mode(".daemon.json.rewrite-journal"), 0600);
    Result<std::optional<std::string>> completed = CompleteInterruptedRewrite(left.held);
    ASSERT_TRUE(completed) << completed.error().message;
    // The value is the full path of the backup named in the header, which stays in place; the
    // journal itself is gone from the listing below.
    EXPECT_EQ(completed.value(), left.dir / "daemon.json.bak-1");
    EXPECT_EQ(left.dir.read("daemon.json"), "{\n  \"a\": 1\n}");
    EXPECT_EQ(left.dir.list(), "daemon.json daemon.json.bak-1");
  }
}

TEST(RewriteJournalTest, AJournalNotWholeOrOfAnotherFileIsRemovedAndTheFileLeft) {
  struct Case {
    const char* why;
    // A plain function pointer is enough because the lambdas capture nothing. An ASSERT that fails
    // inside one returns from that lambda only, and the case goes on.
    void (*spoil)(LeftBehind& left);
  };
  const Case cases[] = {
      {"cut short in the text",
       [](LeftBehind& left) {
         struct stat status {};
         ASSERT_EQ(::stat(left.journalPath().c_str(), &status), 0);
         // The trailer takes 26 bytes, so cutting 30 removes all of it and the last 4 bytes of the
         // text.
         ASSERT_EQ(::truncate(left.journalPath().c_str(), status.st_size - 30), 0);
       }},
      {"its checksum torn",
       [](LeftBehind& left) {
         struct stat status {};
         ASSERT_EQ(::stat(left.journalPath().c_str(), &status), 0);
         // Only the trailer's final line feed is lost. All the checksum's digits are still there,
         // yet the journal does not count as whole.
         ASSERT_EQ(::truncate(left.journalPath().c_str(), status.st_size - 1), 0);
       }},
      {"a byte of the text changed",
       [](LeftBehind& left) {
         const int fd = ::open(left.journalPath().c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string text = left.dir.read(".daemon.json.rewrite-journal");
         // Replaces the opening quote of "a" with the letter b. The length stays the same, so only
         // the checksum can show the change.
         ASSERT_EQ(::pwrite(fd, "b", 1, static_cast<off_t>(text.find("\"a\""))), 1);
         ::close(fd);
       }},
      {"another file in its place",
       [](LeftBehind& left) {
         // Made while the first is there, so that it cannot get its inode number.
         left.dir.write("daemon.json.new", std::string(1, '\0') + "{\"old\": true}");
         // The new file begins with a NUL as well, so the mark does not tell the two apart. Its
         // inode number does, and so does its length, 14 bytes against 13.
         ASSERT_EQ(
             ::rename((left.dir / "daemon.json.new").c_str(), (left.dir / "daemon.json").c_str()),
             0);
       }},
      {"a file without the mark: never touched, or mended since",
       [](LeftBehind& left) { left.dir.write("daemon.json", "{\"old\": true}"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LeftBehind left("{\"old\": true}");
    left.journal("{\n  \"a\": 1\n}");
    left.tear();
    c.spoil(left);
    // Read after the spoiling, since some cases change the file itself; what counts is that
    // completing leaves it as it was just before.
    const std::string file = left.dir.read("daemon.json");
    Result<std::optional<std::string>> completed = CompleteInterruptedRewrite(left.held);
    ASSERT_TRUE(completed) << completed.error().message;
    // A journal that cannot be used is not an error: the call succeeds and returns no backup path.
    EXPECT_FALSE(completed.value().has_value());
    EXPECT_EQ(left.dir.read("daemon.json"), file);
    EXPECT_EQ(left.dir.list(), "daemon.json daemon.json.bak-1");
  }
}

TEST(RewriteJournalTest, AnEntryThatIsNoJournalOfOursIsLeftAlone) {
  struct Case {
    const char* why;
    void (*plant)(LeftBehind& left);
  };
  const Case cases[] = {
      {"readable by others",
       [](LeftBehind& left) { ASSERT_EQ(::chmod(left.journalPath().c_str(), 0644), 0); }},
      {"a second name",
       [](LeftBehind& left) {
         ASSERT_EQ(::link(left.journalPath().c_str(), (left.dir / "elsewhere").c_str()), 0);
       }},
      {"a link to a journal",
       [](LeftBehind& left) {
         ASSERT_EQ(::rename(left.journalPath().c_str(), (left.dir / "elsewhere").c_str()), 0);
         // The target is relative and lies in the same directory, so following the link would
         // reach a whole journal with the right mode. Only the link itself sets this case apart.
         ASSERT_EQ(::symlink("elsewhere", left.journalPath().c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LeftBehind left("{\"old\": true}");
    left.journal("{\n  \"a\": 1\n}");
    left.tear();
    c.plant(left);
    // Taken after planting, so it includes the journal's entry and any "elsewhere". Unlike in the
    // test above, the entry has to be there afterwards.
    const std::string before = left.dir.list();
    const std::string file = left.dir.read("daemon.json");
    Result<std::optional<std::string>> completed = CompleteInterruptedRewrite(left.held);
    ASSERT_TRUE(completed) << completed.error().message;
    EXPECT_FALSE(completed.value().has_value());
    EXPECT_EQ(left.dir.read("daemon.json"), file);
    EXPECT_EQ(left.dir.list(), before);
  }
}

TEST(RewriteJournalTest, ASecondJournalIsNeverWrittenOverTheFirst) {
  LeftBehind left("{\"old\": true}");
  left.journal("{\n  \"a\": 1\n}");
  Result<Journal> second =
      WriteJournal(left.held, left.status(), "daemon.json.bak-1", Content::Of("{}"));
  ASSERT_FALSE(second);
  // The error comes from link, which fails when the name exists instead of replacing what is
  // there, so the first journal keeps its name.
  EXPECT_EQ(second.error().message, "link " + left.journalPath() + ": file exists");
}

}  // namespace
}  // namespace base
