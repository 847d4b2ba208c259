#pragma once

// One entry at a masked prompt: keys read from a raw terminal through a 4096-byte buffer,
// decoded as UTF-8, edited and echoed. The reading and the key handling are pure over a read
// and a write function, so they can be driven by tests; readInput puts them on the terminal.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.hpp"

namespace app::Lib::Question {

// What sets the two prompt kinds apart: how a stored character is echoed and what Enter
// writes. Both append to screen, the bytes the entry writes.
struct EntryKind {
  void (*echo)(std::string& screen, char32_t character);
  void (*finish)(std::string& screen, const std::u32string& entry);
};

// What a masked prompt hands back: the entered text, or how the prompt ended without one. The
// prompt has shown why by then.
struct MaskedAnswer {
  enum class Ending { Entered, Cancelled, Unreadable };
  Ending ending = Ending::Entered;
  std::string text;  // the entry, or the default when none was typed; empty unless entered

  bool entered() const { return ending == Ending::Entered; }
};

struct MaskedEntry {
  static constexpr std::size_t kBufferSize = 4096;
  static constexpr std::string_view kEraseSequence = "\b \b";
  static constexpr std::string_view kCancelMessage = "操作已取消";

  enum class End { Enter, Cancel, InputEnded };
  struct Outcome {
    End end;
    std::u32string entry;
  };

  // Reads at most the given count of bytes into the buffer: the count read, 0 at the end of
  // input, negative on failure.
  using Read = std::function<ssize_t(char* buffer, std::size_t count)>;
  using Write = std::function<void(std::string_view bytes)>;

  // Acts on one key: Ctrl-C cancels and writes nothing; Backspace or Delete drops the last
  // character and erases it (nothing when the entry is empty); LF or CR writes the kind's
  // finish; anything else is stored and echoed. Returns the end when the key ends the entry.
  static std::optional<End> press(const EntryKind& kind, std::u32string& entry, char32_t key,
                                  std::string& screen);
  // One entry from read to its end, writing what it shows through write before each further
  // read and before returning. Bytes read after the key that ends it are dropped with the
  // buffer; bytes left unfinished at the end of input are each U+FFFD.
  static Outcome run(const EntryKind& kind, const Read& read, const Write& write);
  // One entry on the terminal at standard input, in raw mode for exactly that long: the text,
  // or nothing when Ctrl-C cancelled it. The error is the failure to enter raw mode; the end of
  // input is no error.
  static base::Result<std::optional<std::string>> readInput(const EntryKind& kind);

  // Appends the erase sequence once; and count times, once per echoed character.
  static void eraseLastChar(std::string& screen);
  static void clearPreviousInput(std::string& screen, std::size_t count);
};

}  // namespace app::Lib::Question
