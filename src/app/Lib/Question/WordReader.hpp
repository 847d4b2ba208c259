#pragma once

// Reads the one-word answer to a yes/no question from a source that hands out one byte per
// call, so that nothing after the point where reading stops is taken from the stream.

#include <functional>
#include <string>

namespace app::Lib::Question {

struct ByteRead {
  enum class Status { Byte, End, Failure };
  Status status;
  unsigned char byte = 0;  // set for Status::Byte
};

// Called once per byte wanted; never called again after it has reported End or Failure.
using ByteSource = std::function<ByteRead()>;

// The word, in UTF-8, after blanks other than a line end; empty when a line end (LF, or CR
// directly followed by LF) or the end of input comes first. After the word the rest of the
// line is taken: blanks up to and including a line feed, or else the first other character,
// which is lost. A failure ends the reading at once and gives the word only when it was
// complete. Bytes are decoded as in Utf8.hpp, so an invalid byte is U+FFFD in the word; a byte
// read to finish a character that proved invalid is lost when the reading stops right there.
std::string ReadWord(const ByteSource& source);

}  // namespace app::Lib::Question
