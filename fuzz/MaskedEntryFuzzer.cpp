// The masked prompts' handling of keystrokes: whatever bytes the terminal delivers, in whatever
// pieces, an entry never crashes, stores no control key it acts on, gives the same entry and
// screen however the bytes are split, and the password prompt shows nothing of the password.
// The first input byte picks the prompt (lowest bit), how the input ends (next bit: a read
// failure instead of the end of input) and the size of the pieces (the rest, plus one); the
// other bytes are what the user typed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "app/Lib/Question/MaskedEntry.hpp"
#include "app/Lib/Question/Password.hpp"
#include "app/Lib/Question/PhoneNumber.hpp"
#include "base/Utf8.hpp"

namespace question = app::Lib::Question;
using question::MaskedEntry;

namespace {

struct Run {
  MaskedEntry::Outcome outcome;
  std::string screen;
};

Run type(const question::EntryKind& kind, std::string_view typed, std::size_t piece,
         bool failAtEnd) {
  std::size_t next = 0;
  bool ended = false;
  MaskedEntry::Read read = [&](char* buffer, std::size_t count) -> ssize_t {
    EXPECT(!ended);
    EXPECT(count > 0 && count <= MaskedEntry::kBufferSize);
    if (next == typed.size()) {
      ended = true;
      return failAtEnd ? -1 : 0;
    }
    std::size_t n = std::min({piece, count, typed.size() - next});
    typed.copy(buffer, n, next);
    next += n;
    return static_cast<ssize_t>(n);
  };
  std::string screen;
  MaskedEntry::Write write = [&](std::string_view bytes) { screen += bytes; };
  MaskedEntry::Outcome outcome = MaskedEntry::run(kind, read, write);
  return {std::move(outcome), std::move(screen)};
}

// The password's screen is stars, erase sequences and the line end at Enter, and the stars
// left standing are as many as the characters of the entry.
void expectOnlyStars(const Run& run) {
  std::string_view screen = run.screen;
  std::size_t standing = 0;
  if (run.outcome.end == MaskedEntry::End::Enter) {
    EXPECT(!screen.empty() && screen.back() == '\n');
    screen.remove_suffix(1);
  }
  while (!screen.empty()) {
    if (screen.front() == '*') {
      ++standing;
      screen.remove_prefix(1);
    } else {
      EXPECT(screen.substr(0, 3) == MaskedEntry::kEraseSequence && standing > 0);
      --standing;
      screen.remove_prefix(3);
    }
  }
  EXPECT(standing == run.outcome.entry.size());
}

void expectMaskedAtEnter(const Run& run) {
  if (run.outcome.end != MaskedEntry::End::Enter) {
    return;
  }
  const std::string masked = question::PhoneNumber::maskPhoneNumber(run.outcome.entry);
  EXPECT(base::DecodeAllUtf8(masked).size() == run.outcome.entry.size());
  std::string note(question::PhoneNumber::kMaskedNote);
  note.replace(note.find("%s"), 2, masked);
  const std::string ending = note + "\r\n";
  EXPECT(run.screen.size() >= ending.size() &&
         run.screen.compare(run.screen.size() - ending.size(), ending.size(), ending) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool password = (data[0] & 1) != 0;
  const bool failAtEnd = (data[0] & 2) != 0;
  const std::size_t piece = (data[0] >> 2) + 1;
  std::string_view typed(reinterpret_cast<const char*>(data + 1), size - 1);
  const question::EntryKind& kind =
      password ? question::Password::kind : question::PhoneNumber::kind;

  Run pieces = type(kind, typed, piece, failAtEnd);
  Run whole = type(kind, typed, MaskedEntry::kBufferSize, failAtEnd);
  EXPECT(pieces.outcome.end == whole.outcome.end);
  EXPECT(pieces.outcome.entry == whole.outcome.entry);
  EXPECT(pieces.screen == whole.screen);

  for (char32_t character : pieces.outcome.entry) {
    EXPECT(character != 3 && character != 8 && character != 127 && character != '\n' &&
           character != '\r');
    EXPECT(character < 0xD800 || (character > 0xDFFF && character <= 0x10FFFF));
  }
  const std::string text = base::EncodeUtf8(pieces.outcome.entry);
  EXPECT(base::DecodeAllUtf8(text) == pieces.outcome.entry);

  if (password) {
    expectOnlyStars(pieces);
  } else {
    expectMaskedAtEnter(pieces);
  }
  return 0;
}
