#include "app/Lib/Question/WordReader.hpp"

#include <optional>

#include "base/Utf8.hpp"
#include "base/WhiteSpace.hpp"

namespace app::Lib::Question {
namespace {

constexpr char32_t kLineFeed = '\n';
constexpr char32_t kCarriageReturn = '\r';

// Characters from a byte source, taking only the bytes each character needs.
class CharacterReader {
 public:
  explicit CharacterReader(const ByteSource& source) : source_(source) {}

  // The next character; nothing at the end of input or after a failure (failed() tells).
  std::optional<char32_t> next() {
    while (true) {
      if (!pending_.empty()) {
        if (auto decoded = base::DecodeUtf8(pending_, ended_)) {
          pending_.erase(0, decoded->length);
          return decoded->character;
        }
      } else if (ended_) {
        return std::nullopt;
      }
      const ByteRead read = source_();
      switch (read.status) {
        case ByteRead::Status::Byte:
          pending_ += static_cast<char>(read.byte);
          break;
        case ByteRead::Status::End:
          // Bytes of an unfinished sequence are each a character of their own now.
          ended_ = true;
          break;
        case ByteRead::Status::Failure:
          failed_ = true;
          pending_.clear();
          ended_ = true;
          return std::nullopt;
      }
    }
  }

  bool failed() const { return failed_; }

 private:
  const ByteSource& source_;
  std::string pending_;  // read, not yet decoded: at most three bytes
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace

std::string ReadWord(const ByteSource& source) {
  CharacterReader reader(source);

  // Blanks before the word; a line end before any word is an empty answer.
  std::optional<char32_t> c = reader.next();
  while (true) {
    if (!c || *c == kLineFeed) {
      return "";
    }
    if (*c == kCarriageReturn) {
      c = reader.next();
      if (c && *c == kLineFeed) {
        return "";
      }
      continue;  // a lone CR is a blank; look at what followed it
    }
    if (!base::IsWhiteSpace(*c)) {
      break;
    }
    c = reader.next();
  }

  std::string word;
  while (c && !base::IsWhiteSpace(*c)) {
    base::AppendUtf8(word, *c);
    c = reader.next();
  }
  if (!c) {
    // The end of input completes the word; a failure leaves it unfinished.
    return reader.failed() ? "" : word;
  }

  // The rest of the line, beginning with the blank that ended the word.
  while (c && base::IsWhiteSpace(*c) && *c != kLineFeed) {
    c = reader.next();
  }
  return word;
}

}  // namespace app::Lib::Question
