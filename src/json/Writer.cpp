#include "json/Writer.hpp"

#include <charconv>
#include <cmath>

#include "base/Utf8.hpp"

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

void appendIndent(std::string& out, std::size_t level) { out.append(2 * level, ' '); }

void writeValue(std::string& out, const Value& value, std::size_t level) {
  switch (value.type()) {
    case Value::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      // Objects keep their members sorted by key in byte order (json/FlatObject.hpp).
      for (const auto& [key, member] : value.items()) {
        if (!first) {
          out += ",\n";
        }
        first = false;
        appendIndent(out, level + 1);
        AppendString(out, key);
        out += ": ";
        writeValue(out, member, level + 1);
      }
      out += '\n';
      appendIndent(out, level);
      out += '}';
      return;
    }
    case Value::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const Value& element : value) {
        if (!first) {
          out += ",\n";
        }
        first = false;
        appendIndent(out, level + 1);
        writeValue(out, element, level + 1);
      }
      out += '\n';
      appendIndent(out, level);
      out += ']';
      return;
    }
    case Value::value_t::string:
      AppendString(out, value.get_ref<const std::string&>());
      return;
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: {
      double number = numberOf(value);
      out += std::isfinite(number) ? FormatNumber(number) : "null";
      return;
    }
    default:  // null, and the binary and discarded kinds JSON has no form for
      out += "null";
      return;
  }
}

}  // namespace

std::string Write(const Value& value) {
  std::string out;
  writeValue(out, value, 0);
  return out;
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
  // The shortest round-trip digits come from the scientific form "d.ddde±XX"; the notation is
  // then laid out here, because the fixed form of to_chars prints large integers exactly
  // (12345678901234567168) instead of the shortest digits followed by zeros.
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  if (error != std::errc()) {
    return "null";  // cannot happen: 64 bytes hold every double
  }
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));

  std::string out;
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  int exponent = 0;
  std::string_view exponentText = scientific.substr(e + 1);
  const bool negativeExponent = exponentText.front() == '-';
  std::from_chars(exponentText.data() + 1, exponentText.data() + exponentText.size(), exponent);
  if (negativeExponent) {
    exponent = -exponent;
  }

  const double magnitude = std::fabs(number);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    const int pointAt = exponent + 1;  // digits before the decimal point
    const int digitCount = static_cast<int>(digits.size());
    if (pointAt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-pointAt), '0');
      out += digits;
    } else if (pointAt >= digitCount) {
      out += digits;
      out.append(static_cast<std::size_t>(pointAt - digitCount), '0');
    } else {
      out.append(digits, 0, static_cast<std::size_t>(pointAt));
      out += '.';
      out.append(digits, static_cast<std::size_t>(pointAt));
    }
    return out;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += negativeExponent ? "e-" : "e+";
  out += std::to_string(negativeExponent ? -exponent : exponent);
  return out;
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // A byte that is not part of a valid sequence is written as U+FFFD.
      base::DecodedCharacter c = *base::DecodeUtf8(text.substr(i), true);
      if (c.character == 0x2028) {
        out += "\\u2028";
      } else if (c.character == 0x2029) {
        out += "\\u2029";
      } else {
        base::AppendUtf8(out, c.character);
      }
      i += c.length;
      continue;
    }
    ++i;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // Other control characters, and the three characters that would let the text pass
        // for markup when it is pasted into a page.
        if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
          out += "\\u00";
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

}  // namespace json
