#include "json/Writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/Utf8.hpp"
#include "base/Wipe.hpp"

namespace json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

double numberOf(const Value& value) {
  if (value.is_number_unsigned()) {
    return static_cast<double>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return static_cast<double>(value.get<std::int64_t>());
  }
  return value.get<double>();
}

// Where the written form goes: the text itself, or only the count of its bytes, so that the
// text can be given its exact size before it is written and never grows by copying itself.
struct ByteCount {
  std::size_t bytes = 0;
  void operator+=(char) { ++bytes; }
  void operator+=(std::string_view text) { bytes += text.size(); }
  void append(std::size_t count, char) { bytes += count; }
};

// The written form handed on in pieces as a buffer of fixed size fills, for a text too large to
// hold whole. The first failure of the sink ends the handing on; the buffer is wiped when it
// goes, since a client file's text carries encoded credentials.
class Pieces {
 public:
  explicit Pieces(const PieceSink& sink) : sink_(sink) {}
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  ~Pieces() { base::Wipe(buffer_, sizeof buffer_); }

  void operator+=(char c) {
    if (used_ == sizeof buffer_) {
      flush();
    }
    buffer_[used_++] = c;
  }
  void operator+=(std::string_view text) {
    while (!text.empty()) {
      if (used_ == sizeof buffer_) {
        flush();
      }
      const std::size_t length = std::min(text.size(), sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, text.data(), length);
      used_ += length;
      text.remove_prefix(length);
    }
  }
  void append(std::size_t count, char c) {
    while (count > 0) {
      if (used_ == sizeof buffer_) {
        flush();
      }
      const std::size_t length = std::min(count, sizeof buffer_ - used_);
      std::memset(buffer_ + used_, c, length);
      used_ += length;
      count -= length;
    }
  }
  // Hands on what the buffer holds; returns 0 or the sink's first failure.
  int flush() {
    if (error_ == 0 && used_ > 0) {
      error_ = sink_(std::string_view(buffer_, used_));
    }
    used_ = 0;
    return error_;
  }

 private:
  const PieceSink& sink_;
  char buffer_[65536];
  std::size_t used_ = 0;
  int error_ = 0;
};

void appendCharacter(std::string& out, char32_t character) { base::AppendUtf8(out, character); }
void appendCharacter(Pieces& out, char32_t character) {
  std::string encoded;  // at most 4 bytes: held in the string itself, never allocated
  base::AppendUtf8(encoded, character);
  out += std::string_view(encoded);
}
void appendCharacter(ByteCount& out, char32_t character) {
  // What AppendUtf8 writes: a surrogate, as U+FFFD, takes three bytes as well.
  out.bytes += character < 0x80 ? 1 : character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
}

template <class Out>
void appendIndent(Out& out, std::size_t level) {
  out.append(2 * level, ' ');
}

// The shortest digits that read back as the number, without the decimal point, and the
// power of ten of the first: 1234.5 is "12345" and 3. Nothing (count 0) if to_chars failed.
struct ShortestDigits {
  bool negative = false;
  char digits[32];
  std::size_t count = 0;
  int exponent = 0;
};
ShortestDigits shortestDigits(double number) {
  // The shortest round-trip digits come from the scientific form "d.ddde±XX"; the notation is
  // then laid out by the caller, because the fixed form of to_chars prints large integers
  // exactly (12345678901234567168) instead of the shortest digits followed by zeros.
  ShortestDigits shortest;
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  if (error != std::errc()) {
    return shortest;
  }
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  if (scientific.front() == '-') {
    shortest.negative = true;
    scientific.remove_prefix(1);
  }
  std::size_t e = scientific.find('e');
  for (char c : scientific.substr(0, e)) {
    if (c != '.') {
      shortest.digits[shortest.count++] = c;
    }
  }
  std::string_view exponentText = scientific.substr(e + 1);
  std::from_chars(exponentText.data() + 1, exponentText.data() + exponentText.size(),
                  shortest.exponent);
  if (exponentText.front() == '-') {
    shortest.exponent = -shortest.exponent;
  }
  return shortest;
}

template <class Out>
void appendNumber(Out& out, double number) {
  const ShortestDigits shortest = shortestDigits(number);
  if (!shortest.count) {
    out += std::string_view("null");  // cannot happen: 64 bytes hold every double
    return;
  }
  if (shortest.negative) {
    out += '-';
  }
  const std::string_view digits(shortest.digits, shortest.count);
  const int exponent = shortest.exponent;
  const bool negativeExponent = exponent < 0;
  const double magnitude = std::fabs(number);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    const int pointAt = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (pointAt <= 0) {
      out += std::string_view("0.");
      out.append(static_cast<std::size_t>(-pointAt), '0');
      out += digits;
    } else if (pointAt >= count) {
      out += digits;
      out.append(static_cast<std::size_t>(pointAt - count), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(pointAt));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(pointAt));
    }
    return;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += std::string_view(negativeExponent ? "e-" : "e+");
  char exponentDigits[8];
  auto written = std::to_chars(exponentDigits, exponentDigits + sizeof exponentDigits,
                               negativeExponent ? -exponent : exponent);
  out += std::string_view(exponentDigits, static_cast<std::size_t>(written.ptr - exponentDigits));
}

template <class Out>
void appendString(Out& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // A byte that is not part of a valid sequence is written as U+FFFD.
      base::DecodedCharacter c = *base::DecodeUtf8(text.substr(i), true);
      if (c.character == 0x2028) {
        out += std::string_view("\\u2028");
      } else if (c.character == 0x2029) {
        out += std::string_view("\\u2029");
      } else {
        appendCharacter(out, c.character);
      }
      i += c.length;
      continue;
    }
    ++i;
    switch (byte) {
      case '"':
        out += std::string_view("\\\"");
        break;
      case '\\':
        out += std::string_view("\\\\");
        break;
      case '\n':
        out += std::string_view("\\n");
        break;
      case '\r':
        out += std::string_view("\\r");
        break;
      case '\t':
        out += std::string_view("\\t");
        break;
      case '\b':
        out += std::string_view("\\b");
        break;
      case '\f':
        out += std::string_view("\\f");
        break;
      default:
        // Other control characters, and the three characters that would let the text pass
        // for markup when it is pasted into a page.
        if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
          out += std::string_view("\\u00");
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0xF];
        } else {
          out += static_cast<char>(byte);
        }
        break;
    }
  }
  out += '"';
}

template <class Out>
void writeValue(Out& out, const Value& value, std::size_t level);

template <class Out>
void writeObject(Out& out, const Value& value, std::size_t level) {
  if (value.empty()) {
    out += std::string_view("{}");
    return;
  }
  out += std::string_view("{\n");
  bool first = true;
  // Objects keep their members sorted by key in byte order (json/FlatObject.hpp).
  for (const auto& [key, member] : value.items()) {
    if (!first) {
      out += std::string_view(",\n");
    }
    first = false;
    appendIndent(out, level + 1);
    appendString(out, key);
    out += std::string_view(": ");
    writeValue(out, member, level + 1);
  }
  out += '\n';
  appendIndent(out, level);
  out += '}';
}

template <class Out>
void writeArray(Out& out, const Value& value, std::size_t level) {
  if (value.empty()) {
    out += std::string_view("[]");
    return;
  }
  out += std::string_view("[\n");
  bool first = true;
  for (const Value& element : value) {
    if (!first) {
      out += std::string_view(",\n");
    }
    first = false;
    appendIndent(out, level + 1);
    writeValue(out, element, level + 1);
  }
  out += '\n';
  appendIndent(out, level);
  out += ']';
}

template <class Out>
void writeValue(Out& out, const Value& value, std::size_t level) {
  switch (value.type()) {
    case Value::value_t::object:
      writeObject(out, value, level);
      return;
    case Value::value_t::array:
      writeArray(out, value, level);
      return;
    case Value::value_t::string:
      appendString(out, value.get_ref<const std::string&>());
      return;
    case Value::value_t::boolean:
      out += std::string_view(value.get<bool>() ? "true" : "false");
      return;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: {
      double number = numberOf(value);
      if (std::isfinite(number)) {
        appendNumber(out, number);
      } else {
        out += std::string_view("null");
      }
      return;
    }
    default:  // null, and the binary and discarded kinds JSON has no form for
      out += std::string_view("null");
      return;
  }
}

}  // namespace

std::string Write(const Value& value) {
  std::string out;
  out.reserve(WrittenSize(value));
  writeValue(out, value, 0);
  return out;
}

std::size_t WrittenSize(const Value& value) {
  ByteCount size;
  writeValue(size, value, 0);
  return size.bytes;
}

int WriteTo(const Value& value, const PieceSink& sink) {
  Pieces out(sink);
  writeValue(out, value, 0);
  return out.flush();
}

std::optional<std::string> FindUnwritableValue(const Value& value) {
  switch (value.type()) {
    case Value::value_t::object:
    case Value::value_t::array:
      for (const Value& element : value) {
        if (std::optional<std::string> reason = FindUnwritableValue(element)) {
          return reason;
        }
      }
      return std::nullopt;
    case Value::value_t::number_float: {
      double number = value.get<double>();
      if (std::isnan(number)) {
        return "unsupported value: NaN";
      }
      if (std::isinf(number)) {
        return number > 0 ? "unsupported value: +Inf" : "unsupported value: -Inf";
      }
      return std::nullopt;
    }
    case Value::value_t::binary:
      return "unsupported value: binary data";
    case Value::value_t::discarded:
      return "unsupported value: discarded";
    default:
      return std::nullopt;
  }
}

std::string FormatNumber(double number) {
  std::string out;
  appendNumber(out, number);
  return out;
}

void AppendString(std::string& out, std::string_view text) { appendString(out, text); }

}  // namespace json
