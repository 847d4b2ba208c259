/*
 * Drives the masked entry loop without a real terminal: a Terminal supplies scripted reads and
 * records the bytes written, while the entry kind decides what is echoed. A Case holds the reads
 * and the expected ending, entry and screen, and check runs a table of them against one kind.
 * Password shows stars from the start; PhoneNumber echoes the text and, on Enter, rubs it out and
 * writes a masked form and a note. The later tests pin read boundaries, buffer use and the moment
 * of the echo. Screens are compared as raw bytes, backspaces included.
 */
#include "app/Lib/Question/MaskedEntry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/Lib/Question/Password.hpp"
#include "app/Lib/Question/PhoneNumber.hpp"
#include "base/Utf8.hpp"

namespace app::Lib::Question {
namespace {

// A backspace only moves the cursor, so a cell is cleared by stepping back, writing a blank over
// it and stepping back again.
constexpr std::string_view kErase = "\b \b";
// Ends in CR LF, whereas a finished password entry writes a bare LF.
const std::string kNote = "（为保护您的隐私已脱敏）\r\n";

// The pieces joined; GCC 12 warns wrongly about chains of operator+ on strings.
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) {
    text += piece;
  }
  return text;
}

// The expected rub-out of count characters: erase(11) takes back an echoed 11-digit account.
std::string erase(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kErase;
  }
  return text;
}

// The terminal's side: hands out the given reads one by one, then the end of input or a
// failure; records what the entry wrote.
struct Terminal {
  // lastRead defaults to 0, so a script finishes as the end of input unless a test asks for a
  // failure.
  explicit Terminal(std::vector<std::string> chunks, ssize_t lastRead = 0)
      : reads(std::move(chunks)), last(lastRead) {}

  // Each element answers one read call, so a test chooses where the reads split, even inside a
  // UTF-8 character.
  std::vector<std::string> reads;
  ssize_t last;  // 0: the end of input; -1: a failure
  std::size_t next = 0;
  std::vector<std::size_t> asked;  // the room offered to each read
  std::string screen;

  MaskedEntry::Outcome run(const EntryKind& kind) {
    // Both callbacks capture this and update asked, next and screen. Nothing rewinds them, so a
    // Terminal serves one run.
    return MaskedEntry::run(
        kind,
        [this](char* buffer, std::size_t count) -> ssize_t {
          asked.push_back(count);
          // Once the script has run out, this and later calls give the same final result.
          if (next == reads.size()) {
            return last;
          }
          const std::string& chunk = reads[next++];
          EXPECT_LE(chunk.size(), count);
          std::memcpy(buffer, chunk.data(), chunk.size());
          return static_cast<ssize_t>(chunk.size());
        },
        [this](std::string_view bytes) { screen += bytes; });
  }
};

// Typed one key per read, as a person types.
std::vector<std::string> keys(std::string_view typed) {
  std::vector<std::string> reads;
  for (char c : typed) {
    // Builds a string of one byte, so a multi-byte character passed to keys would arrive in
    // pieces.
    reads.emplace_back(1, c);
  }
  return reads;
}

struct Case {
  const char* name;
  std::vector<std::string> reads;
  MaskedEntry::End end;
  // Compared after encoding to UTF-8, so an invalid input byte appears here as U+FFFD.
  std::string entry;
  std::string screen;
};

void check(const EntryKind& kind, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A Terminal per case, so that no reads or screen bytes carry over to the next one.
    Terminal terminal(c.reads);
    MaskedEntry::Outcome outcome = terminal.run(kind);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(base::EncodeUtf8(outcome.entry), c.entry);
    EXPECT_EQ(terminal.screen, c.screen);
  }
}

using End = MaskedEntry::End;

// Control characters other than Enter, Backspace and Ctrl-C are kept as input and get a star.
// Typing a, b, Backspace, c writes two stars, one erase, one star and the LF. Backspace on an
// empty entry writes nothing, and Ctrl-C or the end of input leaves the line without an LF.
TEST(MaskedEntryTest, Password) {
  // Some literals below are split after \x7f because a hex escape swallows the hex digits that
  // follow: "\x7fc" would be a single escape, not Backspace and c.
  check(
      Password::kind,
      {
          {"Enter at once", keys("\r"), End::Enter, "", "\n"},
          {"LF is Enter too", keys("pw\n"), End::Enter, "pw", "**\n"},
          {"one star per character", keys("secret\r"), End::Enter, "secret", "******\n"},
          {"a, b, Backspace, c",
           keys("ab\x7f"
                "c\r"),
           End::Enter, "ac", cat({"**", erase(1), "*\n"})},
          {"Ctrl-H is Backspace", keys("ab\b\r"), End::Enter, "a", cat({"**", erase(1), "\n"})},
          {"Backspace on an empty entry", keys("\x7f\b\x7fx\r"), End::Enter, "x", "*\n"},
          {"Backspace never goes below empty",
           keys("a\x7f\x7f\x7f"
                "b\r"),
           End::Enter, "b", cat({"*", erase(1), "*\n"})},
          {"a cursor key is three characters", {"\x1b[A", "\r"}, End::Enter, "\x1b[A", "***\n"},
          {"Ctrl-D, Ctrl-Z, Tab, Ctrl-U are characters", keys("\x04\x1a\t\x15\r"), End::Enter,
           "\x04\x1a\t\x15", "****\n"},
          {"NUL is a character", {std::string("\0\r", 2)}, End::Enter, std::string("\0", 1), "*\n"},
          {"Ctrl-C writes nothing", keys("abc\x03"), End::Cancel, "abc", "***"},
          {"Ctrl-C at once", keys("\x03"), End::Cancel, "", ""},
          {"the end of input", keys("abc"), End::InputEnded, "abc", "***"},
          {"non-ASCII is one star", {"密码", "\r"}, End::Enter, "密码", "**\n"},
      });
}

// On Enter the echo is replaced: 13812345678 is followed by eleven erases, 138****5678 and the
// note. An empty entry has nothing to erase or mask, so the note stands alone. Ctrl-C and the end
// of input skip the masking and the note, leaving the echo on the screen.
TEST(MaskedEntryTest, PhoneNumber) {
  // Bytes that don't yet complete a character wait for the next read: "a\xE8" and then "\xB4\xA6"
  // echo a账. If the input ends first, each waiting byte becomes a U+FFFD of its own, so \xE8\xB4
  // gives two.
  check(PhoneNumber::kind,
        {
            {"Enter at once: the note alone", keys("\r"), End::Enter, "", kNote},
            {"an 11-digit account", keys("13812345678\r"), End::Enter, "13812345678",
             cat({"13812345678", erase(11), "138****5678", kNote})},
            {"a, b, Backspace, c",
             keys("ab\x7f"
                  "c\r"),
             End::Enter, "ac", cat({"ab", erase(1), "c", erase(2), "**", kNote})},
            {"non-ASCII echoed whole, removed whole",
             {"账", "号", "\x7f", "x", "\r"},
             End::Enter,
             "账x",
             cat({"账号", erase(1), "x", erase(2), "**", kNote})},
            {"a character split between reads",
             {"a\xE8", "\xB4\xA6", "\r"},
             End::Enter,
             "a账",
             cat({"a账", erase(2), "**", kNote})},
            {"an invalid byte is U+FFFD", keys("\xFF\r"), End::Enter, "\xEF\xBF\xBD",
             cat({"\xEF\xBF\xBD", erase(1), "*", kNote})},
            {"an unfinished character at the end of input",
             {"ab\xE8\xB4"},
             End::InputEnded,
             "ab\xEF\xBF\xBD\xEF\xBF\xBD",
             "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
            {"Ctrl-C after three characters", keys("abc\x03"), End::Cancel, "abc", "abc"},
            {"the end of input", keys("ab"), End::InputEnded, "ab", "ab"},
        });
}

TEST(MaskedEntryTest, AReadFailureEndsTheEntryLikeTheEndOfInput) {
  Terminal terminal(keys("ab"), -1);
  MaskedEntry::Outcome outcome = terminal.run(Password::kind);
  EXPECT_EQ(outcome.end, End::InputEnded);
  EXPECT_EQ(base::EncodeUtf8(outcome.entry), "ab");
  // What was typed before the failure keeps its stars, and no LF follows them.
  EXPECT_EQ(terminal.screen, "**");
}

TEST(MaskedEntryTest, BytesAfterEnterInTheSameReadAreDropped) {
  // The second chunk is there to be refused: another read after the CR would serve it and move
  // next to 2.
  Terminal terminal({"abc\rdef", "ghi"});
  MaskedEntry::Outcome outcome = terminal.run(Password::kind);
  EXPECT_EQ(base::EncodeUtf8(outcome.entry), "abc");
  EXPECT_EQ(terminal.screen, "***\n");
  EXPECT_EQ(terminal.next, 1u);  // no further read
}

TEST(MaskedEntryTest, ReadsThroughA4096ByteBuffer) {
  // A paste longer than the buffer, with a character cut at the buffer's end.
  std::string paste(4095, 'a');
  paste += "账";
  // 4095 letters and the three bytes of 账 make 4098 bytes. The first read fills the buffer and
  // ends on the first byte of 账, and the second brings the other two. That is 4096 characters,
  // hence 4096 stars.
  Terminal terminal({paste.substr(0, 4096), paste.substr(4096), "\r"});
  MaskedEntry::Outcome outcome = terminal.run(Password::kind);
  EXPECT_EQ(base::EncodeUtf8(outcome.entry), paste);
  EXPECT_EQ(terminal.screen, cat({std::string(4096, '*'), "\n"}));
  // The unfinished character's first byte is kept at the front for the next read.
  EXPECT_EQ(terminal.asked, (std::vector<std::size_t>{4096, 4095, 4096}));
}

TEST(MaskedEntryTest, EchoIsWrittenBeforeEachRead) {
  // Keeps each write as an element of its own, which the joined screen of a Terminal can't show.
  std::vector<std::string> writes;
  // The script has to finish with Enter, since the read callback below has no answer for the end
  // of input.
  std::vector<std::string> reads = {"ab", "c\x7f", "\r"};
  std::size_t next = 0;
  MaskedEntry::run(
      PhoneNumber::kind,
      [&](char* buffer, std::size_t) -> ssize_t {
        std::memcpy(buffer, reads[next].data(), reads[next].size());
        return static_cast<ssize_t>(reads[next++].size());
      },
      [&](std::string_view bytes) { writes.emplace_back(bytes); });
  // Three reads give three writes: the echo of a whole chunk is gathered and sent once, so "c" and
  // its erase arrive together.
  EXPECT_EQ(writes,
            (std::vector<std::string>{"ab", cat({"c", erase(1)}), cat({erase(2), "**", kNote})}));
}

TEST(MaskedEntryTest, ClearPreviousInput) {
  std::string screen;
  MaskedEntry::clearPreviousInput(screen, 0);
  EXPECT_EQ(screen, "");
  // The text is appended, and the call with 0 added nothing, so exactly three erases are expected
  // here.
  MaskedEntry::clearPreviousInput(screen, 3);
  EXPECT_EQ(screen, "\b \b\b \b\b \b");
}

}  // namespace
}  // namespace app::Lib::Question
