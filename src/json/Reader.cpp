#include "json/Reader.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/Utf8.hpp"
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

// Two repairs before parsing: each byte of ill-formed UTF-8 becomes U+FFFD, and so does an
// escaped surrogate without its partner, which JSON's grammar allows and other readers of these
// files take as U+FFFD, but the parser refuses. Gives nothing when the text needs neither, as
// nearly every file does: only then is the text copied, from its first repair on, once.
std::optional<std::string> repaired(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // the text before this is in out
  auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    if (!out) {
      out.emplace();
      out->reserve(text.size() + text.size() / 16);
    }
    out->append(text.substr(copied, at - copied));
    out->append(with);
    copied = at + length;
  };
  bool inString = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // With atEnd there is always an answer.
      const base::DecodedCharacter decoded = *base::DecodeUtf8(text.substr(i), true);
      if (base::IsInvalidByte(decoded)) {
        replace(i, 1, "\xEF\xBF\xBD");
      }
      i += decoded.length;
      continue;
    }
    if (byte == '"') {
      inString = !inString;
    }
    if (!inString || byte != '\\') {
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
  if (out) {
    out->append(text.substr(copied));
  }
  return out;
}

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

}  // namespace

base::Result<Value> Read(std::string_view text) {
  const std::optional<std::string> copy = repaired(text);
  const std::string_view input = copy ? std::string_view(*copy) : text;
  Builder builder;
  const bool parsed = Json::sax_parse(input.data(), input.data() + input.size(), &builder,
                                      Value::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
  // The parser takes a NUL byte for the end of its input. A NUL cannot stand inside a valid
  // value (strings hold control characters only escaped), so one in a text the parser accepted
  // follows the value, and the syntax scanner names it.
  if (!parsed || input.find('\0') != std::string_view::npos) {
    return describe(builder, input);
  }
  return std::move(builder.root());
}

}  // namespace json
