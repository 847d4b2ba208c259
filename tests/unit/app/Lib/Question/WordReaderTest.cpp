/*
 * Checks ReadWord, which takes one blank-delimited word from a source that yields a byte per call.
 * Input plays that source: it can fail at a chosen offset, and it notes a call made after it has
 * reported the end or a failure. The first table compares the word and also the bytes left unread,
 * because those are what the next question will read. The others cover failing reads and several
 * answers taken in turn from one input.
 */
#include "app/Lib/Question/WordReader.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace app::Lib::Question {
namespace {

// Bytes handed out one per call, with an optional read failure at a given offset.
struct Input {
  std::string bytes;
  // The default is the largest size_t, which taken doesn't reach, so such an input never fails.
  std::size_t failAt = std::numeric_limits<std::size_t>::max();
  // The number of bytes handed out, and so the offset of the next one.
  std::size_t taken = 0;
  bool askedAfterEnd = false;
  bool over = false;

  // The returned function captures this, so the Input must outlive it and stay in place.
  ByteSource source() {
    return [this] {
      if (over) {
        askedAfterEnd = true;
      }
      // Tested before the end, so a failAt equal to the size gives a failure where the end would
      // come: "y" with failAt 1.
      if (taken == failAt) {
        over = true;
        return ByteRead{ByteRead::Status::Failure};
      }
      if (taken == bytes.size()) {
        over = true;
        return ByteRead{ByteRead::Status::End};
      }
      // The cast keeps bytes from 0x80 up from turning negative where char is signed.
      return ByteRead{ByteRead::Status::Byte, static_cast<unsigned char>(bytes[taken++])};
    };
  }
  std::string unread() const { return bytes.substr(taken); }
};

TEST(WordReaderTest, WordAndWhatStaysUnread) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string word;
    std::string unread;
  };
  // After the word, blanks are skipped up to the LF, which is consumed. A character met before it
  // is consumed too and lost: "y\rnext\n" gives y, the CR is a blank, the n is taken while looking
  // for the LF, and "ext\n" stays.
  const Case cases[] = {
      {"a word and its line end", "y\nnext\n", "y", "next\n"},
      {"blanks around the word", " \t Y \t\nnext", "Y", "next"},
      {"CR LF ends the line", "n\r\nnext", "n", "next"},
      {"Enter alone", "\nnext\n", "", "next\n"},
      {"CR LF alone", "\r\nnext", "", "next"},
      {"blanks then Enter", "  \t\r\nnext", "", "next"},
      {"a lone CR is a blank before the word", "\ry\nnext", "y", "next"},
      {"CR CR LF", "\r\r\nnext", "", "next"},
      {"CR ends a word", "y\rnext\n", "y", "ext\n"},
      {"a second word is consumed and lost", "y n\nnext", "y", "\nnext"},
      {"x y: the y is lost, the line end stays", "x y\n", "x", "\n"},
      {"a whole word", "yes\n", "yes", ""},
      {"the end of input ends the word", "y", "y", ""},
      {"blanks then the end", "y  ", "y", ""},
      {"empty input", "", "", ""},
      {"blanks only", " \t ", "", ""},
      {"vertical tab and form feed are blanks", "\v\fy\v\f\nz", "y", "z"},
      {"no-break space and ideographic space are blanks", "\xC2\xA0y\xE3\x80\x80\nz", "y", "z"},
      {"U+0085 and U+2028 are blanks, not line ends", "\xC2\x85y\xE2\x80\xA8\nz", "y", "z"},
      {"a full-width letter is a word", "\xEF\xBD\x99\n", "\xEF\xBD\x99", ""},
      {"control characters are part of a word", "\x1b[A\n", "\x1b[A", ""},
      {"an invalid byte is U+FFFD in the word", "\xFFy\n", "\xEF\xBF\xBDy", ""},
      {"an unfinished sequence at the end", "y\xE6\xB5", "y\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      // The byte that showed the sequence invalid was read; it is decoded afresh.
      {"a sequence cut short by a blank", "y\xE6 z\nq", "y\xEF\xBF\xBD", "\nq"},
      {"a lost invalid byte takes the byte read after it", "y \xE6zz\n", "y", "z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input input{c.bytes};
    EXPECT_EQ(ReadWord(input.source()), c.word);
    EXPECT_EQ(input.unread(), c.unread);
    EXPECT_FALSE(input.askedAfterEnd);
  }
}

TEST(WordReaderTest, ReadFailure) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t failAt;
    std::string word;
  };
  // A failure inside the word discards it: "ye" read from "yes" gives an empty word. Once a blank
  // has ended the word it is kept, as with "y  ". In the last row no blank follows the y, so the
  // failure loses it, whereas the end of input at that place would keep it.
  const Case cases[] = {
      {"before anything", "y\n", 0, ""},
      {"among the blanks", "  y\n", 1, ""},
      {"inside the word", "yes\n", 2, ""},
      {"inside a character of the word", "y\xE6\xB5\xB1\n", 2, ""},
      {"after the word's blank", "y  \n", 2, "y"},
      {"right after the word", "y", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input input{c.bytes, c.failAt};
    EXPECT_EQ(ReadWord(input.source()), c.word);
    // Shows that the reader got as far as the failure and didn't give up earlier.
    EXPECT_EQ(input.taken, c.failAt);
    EXPECT_FALSE(input.askedAfterEnd);
  }
}

TEST(WordReaderTest, AnswersOnePerLineAreReadInOrder) {
  Input input{"yes\n\nN\r\n  y  \n"};
  std::vector<std::string> words;
  for (int i = 0; i < 5; ++i) {
    // A new source over the same Input goes on from taken, so each call reads the next line. The
    // fifth call finds no bytes left and gives an empty word.
    words.push_back(ReadWord(input.source()));
    input.over = false;
  }
  EXPECT_EQ(words, (std::vector<std::string>{"yes", "", "N", "y", ""}));
}

}  // namespace
}  // namespace app::Lib::Question
