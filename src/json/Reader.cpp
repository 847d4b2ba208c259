#include "json/Reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "base/FileIo.hpp"
#include "base/Utf8.hpp"
#include "base/Wipe.hpp"
#include "json/Release.hpp"
#include "json/SyntaxError.hpp"

namespace json {
namespace {

using Json = Value;

std::optional<unsigned> hexUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) {
    return std::nullopt;
  }
  unsigned unit = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Two repairs made on the text as it goes to the parser: each byte of ill-formed UTF-8 becomes
// U+FFFD, and so does an escaped surrogate without its partner, which JSON's grammar allows and
// other readers of these files take as U+FFFD, but the parser refuses. The text comes in pieces
// and leaves repaired, so that a large file is never held whole.
class Repair {
 public:
  // The longest stretch one decision looks at: an escaped surrogate pair, "\\ud83d\\ude00".
  static constexpr std::size_t kLookahead = 12;

  // Appends the repaired front of the text to out and returns how many of its bytes that took:
  // all of them at the end of the input, otherwise all but a tail too short to judge, which
  // must come again at the front of the next piece.
  std::size_t step(std::string_view text, bool atEnd, std::string& out) {
    std::size_t copied = 0;  // the text before this is in out
    auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
      out.append(text.substr(copied, at - copied));
      out.append(with);
      copied = at + length;
    };
    const std::size_t judged = atEnd                      ? text.size()
                               : text.size() > kLookahead ? text.size() - kLookahead
                                                          : 0;
    std::size_t i = 0;
    while (i < judged) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte >= 0x80) {
        // With atEnd there is always an answer, and short of the end the lookahead holds the
        // longest sequence.
        const base::DecodedCharacter decoded = *base::DecodeUtf8(text.substr(i), true);
        if (base::IsInvalidByte(decoded)) {
          replace(i, 1, "\xEF\xBF\xBD");
        }
        i += decoded.length;
        continue;
      }
      if (byte == '"') {
        inString_ = !inString_;
      }
      if (!inString_ || byte != '\\') {
        ++i;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == 'u') {
        std::optional<unsigned> unit = hexUnit(text, i + 2);
        if (unit && isHighSurrogate(*unit)) {
          std::optional<unsigned> next;
          if (text.substr(i + 6, 2) == "\\u") {
            next = hexUnit(text, i + 8);
          }
          if (next && isLowSurrogate(*next)) {
            i += 12;
          } else {
            replace(i, 6, "\\ufffd");
            i += 6;
          }
          continue;
        }
        if (unit && isLowSurrogate(*unit)) {
          replace(i, 6, "\\ufffd");
          i += 6;
          continue;
        }
      }
      // Any other escape is passed with the character after the backslash, so that an escaped
      // quote does not end the string here; a byte of UTF-8 after it is looked at as such.
      i += i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0x80 ? 2 : 1;
    }
    // A step may end past `judged`, inside the lookahead it has judged along with it.
    out.append(text.substr(copied, i - copied));
    if (std::memchr(text.data(), '\0', i) != nullptr) {
      sawNul_ = true;
    }
    return i;
  }

  // Whether a NUL byte has gone past. Repairs neither make nor take one.
  bool sawNul() const { return sawNul_; }

 private:
  bool inString_ = false;
  bool sawNul_ = false;
};

// The whole text, repaired: for the description of what is wrong with it.
std::string repairedWhole(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Repair().step(text, true, out);
  return out;
}

// The parser's input: the pieces a source gives, repaired, one buffer at a time. Both buffers
// are wiped when it goes, since a client file's text carries encoded credentials.
class RepairedInput final : public std::streambuf {
 public:
  // Fills the buffer with up to `capacity` bytes of the text and returns how many; 0 at its end.
  using Source = std::function<std::size_t(char* buffer, std::size_t capacity)>;

  explicit RepairedInput(Source source) : source_(std::move(source)) {
    repaired_.reserve(kPiece + kPiece / 8);
  }
  RepairedInput(const RepairedInput&) = delete;
  RepairedInput& operator=(const RepairedInput&) = delete;
  ~RepairedInput() override {
    base::Wipe(raw_, sizeof raw_);
    base::Wipe(repaired_);
  }

  bool sawNul() const { return repair_.sawNul(); }

 protected:
  int_type underflow() override {
    repaired_.clear();
    while (repaired_.empty()) {
      if (!atEnd_ && end_ - begin_ <= Repair::kLookahead) {
        refill();
      }
      if (begin_ == end_ && atEnd_) {
        return traits_type::eof();
      }
      begin_ += repair_.step(std::string_view(raw_ + begin_, end_ - begin_), atEnd_, repaired_);
    }
    setg(repaired_.data(), repaired_.data(), repaired_.data() + repaired_.size());
    return traits_type::to_int_type(repaired_.front());
  }

 private:
  static constexpr std::size_t kPiece = 65536;

  // Moves the tail not yet repaired to the front and reads more behind it.
  void refill() {
    std::memmove(raw_, raw_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    const std::size_t added = source_(raw_ + end_, sizeof raw_ - end_);
    end_ += added;
    atEnd_ = added == 0;
  }

  Source source_;
  Repair repair_;
  char raw_[kPiece + Repair::kLookahead] = {};
  std::size_t begin_ = 0;  // raw_[begin_, end_) is read and not yet repaired
  std::size_t end_ = 0;
  bool atEnd_ = false;
  std::string repaired_;
};

// Builds the value from the parser's events, every number as a double.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  // It points into the value it builds, so it stays where it is made.
  Builder() {}  // not noexcept: the members it makes may allocate
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  Builder(Builder&&) = delete;
  Builder& operator=(Builder&&) = delete;
  // A parse that runs out of memory drops the half-built value while memory is short.
  ~Builder() override { Release(root_); }

  struct Failure {
    std::size_t position = 0;  // bytes the parser had taken, the offending one included
    std::string token;
    int id = 0;
    std::string what;
  };

  Json& root() { return root_; }
  bool tooDeep() const { return tooDeep_; }
  const std::optional<Failure>& failure() const { return failure_; }

  bool null() override { return place(Json(nullptr)); }
  bool boolean(bool value) override { return place(Json(value)); }
  bool number_integer(number_integer_t value) override {
    return place(Json(static_cast<double>(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return place(Json(static_cast<double>(value)));
  }
  bool number_float(number_float_t value, const string_t&) override { return place(Json(value)); }
  // A copy, not the parser's own buffer: the copy holds no spare capacity, and the parser keeps
  // its buffer for the next string.
  bool string(string_t& value) override { return place(Json(string_t(value))); }
  bool binary(binary_t&) override { return false; }  // never in JSON text

  bool start_object(std::size_t) override { return open(Json::object()); }
  // Members are kept in the order of the text until their object ends, and sorted then; of a
  // key given twice the later value wins there.
  bool key(string_t& name) override {
    member_ = &open_.back()->get_ref<Json::object_t&>().appendUnsorted(string_t(name));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) override {
    failure_ = Failure{position, token, error.id, error.what()};
    return false;
  }

 private:
  Json* insert(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool place(Json value) {
    insert(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (open_.size() >= kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    open_.push_back(insert(std::move(container)));
    return true;
  }
  bool close() {
    // A list's spare capacity would stay with it until the value is gone.
    if (Json& closed = *open_.back(); closed.is_array()) {
      closed.get_ref<Json::array_t&>().shrink_to_fit();
    } else {
      closed.get_ref<Json::object_t&>().restoreOrder();
    }
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;  // containers being filled; a parent never grows meanwhile
  Json* member_ = nullptr;
  bool tooDeep_ = false;
  std::optional<Failure> failure_;
};

// The parser's own text without its "[json.exception...] " tag, for a failure the syntax
// scanner does not see.
std::string withoutTag(const std::string& what) {
  std::size_t end = what.find("] ");
  return what.rfind('[', 0) == 0 && end != std::string::npos ? what.substr(end + 2) : what;
}

base::Error describe(const Builder& builder, std::string_view text) {
  if (builder.tooDeep()) {
    return base::Error{"nesting exceeds the limit of " + std::to_string(kMaxDepth) + " levels"};
  }
  if (std::optional<std::string> syntax = FindSyntaxError(text)) {
    return base::Error{*syntax};
  }
  const std::optional<Builder::Failure>& failure = builder.failure();
  if (!failure) {
    return base::Error{"invalid JSON"};
  }
  constexpr int kNumberOutOfRange = 406;
  if (failure->id == kNumberOutOfRange) {
    // The parser stops right after the number, and its token is the number's text.
    std::size_t end = failure->position < text.size() ? failure->position : text.size();
    std::size_t start = failure->token.size() <= end ? end - failure->token.size() : 0;
    return base::Error{"number " + failure->token + " is out of range (" + Position(text, start) +
                       ")"};
  }
  return base::Error{withoutTag(failure->what)};
}

// The value of the text a source gives, or nothing when the text is not valid JSON, which the
// builder can then tell about.
bool parse(RepairedInput& input, Builder& builder) {
  std::istream stream(&input);
  const bool parsed = Json::sax_parse(stream, &builder, Value::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  // The parser takes a NUL byte for the end of its input. A NUL cannot stand inside a valid
  // value (strings hold control characters only escaped), so one in a text the parser accepted
  // follows the value, and the syntax scanner names it.
  return parsed && !input.sawNul();
}

}  // namespace

base::Result<Value> Read(std::string_view text) {
  std::size_t given = 0;
  RepairedInput input([&](char* buffer, std::size_t capacity) {
    const std::size_t length = std::min(capacity, text.size() - given);
    std::memcpy(buffer, text.data() + given, length);
    given += length;
    return length;
  });
  Builder builder;
  if (!parse(input, builder)) {
    std::string whole = repairedWhole(text);
    base::Error error = describe(builder, whole);
    base::Wipe(whole);  // a client file's text carries encoded credentials
    return error;
  }
  return std::move(builder.root());
}

base::Result<Value> ReadFile(int fd, int& readError) {
  readError = 0;
  {
    RepairedInput input([&](char* buffer, std::size_t capacity) -> std::size_t {
      const ssize_t length = readError == 0 ? base::ReadSome(fd, buffer, capacity) : 0;
      if (length < 0) {
        readError = errno;
        return 0;
      }
      return static_cast<std::size_t>(length);
    });
    Builder builder;
    const bool parsed = parse(input, builder);
    if (readError != 0) {
      return base::Error{"read failed"};
    }
    if (parsed) {
      return std::move(builder.root());
    }
  }
  // Only a text that is not valid JSON is held whole, once the half-built value is gone: the
  // description names the place of the fault, which the text around it tells.
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    readError = errno;
    return base::Error{"read failed"};
  }
  if (readError = base::ReadToEnd(fd, text); readError != 0) {
    base::Wipe(text);
    return base::Error{"read failed"};
  }
  base::Result<Value> value = Read(text);
  base::Wipe(text);
  return value;
}

}  // namespace json
