#include "app/Lib/Question/MaskedEntry.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app/Lib/Question/RawTerminal.hpp"
#include "base/Stream.hpp"
#include "base/Utf8.hpp"
#include "base/Wipe.hpp"

namespace app::Lib::Question {
namespace {

constexpr char32_t kCtrlC = 3;
constexpr char32_t kBackspace = 8;
constexpr char32_t kDelete = 127;
constexpr char32_t kLineFeed = 10;
constexpr char32_t kCarriageReturn = 13;

// From the first entry on the process holds a secret: it writes no core, and it is not
// dumpable, which also keeps other processes of the same user out of its memory. For the rest
// of the run, since the secret stays in use until the end.
void keepOutOfCores() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

// Appends a character to the entry. The growth is done here, so that the storage given up is
// wiped instead of keeping a copy of what was typed so far.
void appendWithoutCopies(std::u32string& entry, char32_t character) {
  if (entry.size() == entry.capacity()) {
    std::u32string larger;
    larger.reserve(2 * entry.capacity());
    larger.append(entry);
    base::Wipe(entry);
    entry.swap(larger);
  }
  entry += character;
}

ssize_t readStdin(char* buffer, std::size_t count) {
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, count);
    if (n >= 0 || errno != EINTR) {
      return n;
    }
  }
}

}  // namespace

std::optional<MaskedEntry::End> MaskedEntry::press(const EntryKind& kind, std::u32string& entry,
                                                   char32_t key, std::string& screen) {
  switch (key) {
    case kCtrlC:
      return End::Cancel;
    case kBackspace:
    case kDelete:
      if (!entry.empty()) {
        eraseLastChar(screen);
        entry.pop_back();
      }
      return std::nullopt;
    case kLineFeed:
    case kCarriageReturn:
      kind.finish(screen, entry);
      return End::Enter;
    default:
      // Tab, Escape, Ctrl-D and the bytes of a cursor key's sequence are characters too.
      appendWithoutCopies(entry, key);
      kind.echo(screen, key);
      return std::nullopt;
  }
}

MaskedEntry::Outcome MaskedEntry::run(const EntryKind& kind, const Read& read, const Write& write) {
  std::array<char, kBufferSize> buffer;
  std::size_t held = 0;  // the unfinished sequence kept at the front of the buffer
  Outcome outcome{End::InputEnded, {}};
  std::string screen;
  // What was typed is wiped from the buffer when the entry ends, and from what was shown.
  auto finish = [&](End how) {
    if (!screen.empty()) {
      write(screen);
    }
    ::explicit_bzero(buffer.data(), buffer.size());
    base::Wipe(screen);
    outcome.end = how;
  };
  while (true) {
    ssize_t n = read(buffer.data() + held, buffer.size() - held);
    const bool atEnd = n <= 0;
    const std::size_t available = held + (atEnd ? 0 : static_cast<std::size_t>(n));
    std::string_view bytes(buffer.data(), available);
    while (!bytes.empty()) {
      std::optional<base::DecodedCharacter> decoded = base::DecodeUtf8(bytes, atEnd);
      if (!decoded) {
        break;  // the rest of a character is still to come
      }
      bytes.remove_prefix(decoded->length);
      if (std::optional<End> ending = press(kind, outcome.entry, decoded->character, screen)) {
        finish(*ending);
        return outcome;
      }
    }
    if (atEnd) {
      finish(End::InputEnded);
      return outcome;
    }
    if (!screen.empty()) {
      write(screen);
      screen.clear();
    }
    held = bytes.size();
    std::memmove(buffer.data(), bytes.data(), held);
  }
}

base::Result<std::optional<std::string>> MaskedEntry::readInput(const EntryKind& kind) {
  keepOutOfCores();
  Outcome outcome{End::InputEnded, {}};
  try {
    // The guard's scope is the whole entry, so every way out of it restores the terminal. The
    // handler below makes that hold for an exception too: without one, nothing says the stack
    // is unwound before the program ends.
    RawTerminal raw(STDIN_FILENO);
    if (!raw.status()) {
      return raw.status().error();
    }
    outcome = run(kind, readStdin, base::WriteStdout);
  } catch (...) {
    throw;
  }
  std::string text = outcome.end == End::Cancel ? std::string() : base::EncodeUtf8(outcome.entry);
  base::Wipe(outcome.entry);
  if (outcome.end == End::Cancel) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(text));
}

void MaskedEntry::eraseLastChar(std::string& screen) { screen += kEraseSequence; }

void MaskedEntry::clearPreviousInput(std::string& screen, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    eraseLastChar(screen);
  }
}

}  // namespace app::Lib::Question
