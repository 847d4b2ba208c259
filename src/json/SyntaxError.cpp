/*
 * Walks a JSON text once from left to right and stops at the first byte that breaks the grammar,
 * which it turns into a one-line message. The main loop keeps what may come next as a state, and a
 * stack of open brackets decides which state follows a finished value. The token scanners share
 * the read offset and the error with that loop: they move the one, and setting the other ends the
 * scan. The position is worked out only when a message is made, by going over the text again from
 * its start.
 */
#include "json/SyntaxError.hpp"

#include <vector>

#include "base/Utf8.hpp"

namespace json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kEndOfInput = "unexpected end of JSON input";

// The decoder's result is dereferenced unchecked, so the offset must lie inside the text, as it
// does in each caller here.
std::size_t characterLength(std::string_view text, std::size_t offset) {
  return base::DecodeUtf8(text.substr(offset), /*atEnd=*/true)->length;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The character at the offset in single quotes, control characters in escape form.
std::string quotedCharacter(std::string_view text, std::size_t offset) {
  // Unsigned, because a byte from 0x80 up could be negative as a plain char and pass for a control
  // character below.
  const unsigned char byte = static_cast<unsigned char>(text[offset]);
  switch (byte) {
    case '\'':
      return "'\\''";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  // The two hex digits are the high and low half of the byte: 0x01 becomes '\x01' and 0x7F becomes
  // '\x7f'.
  if (byte < 0x20 || byte == 0x7F) {
    constexpr char kHex[] = "0123456789abcdef";
    return std::string("'\\x") + kHex[byte >> 4] + kHex[byte & 0xF] + "'";
  }
  std::string quoted = "'";
  quoted += text.substr(offset, characterLength(text, offset));
  quoted += '\'';
  return quoted;
}

// A state machine over the grammar, iterative so that deep nesting costs no stack.
class SyntaxScanner {
 public:
  explicit SyntaxScanner(std::string_view text) : text_(text) {}

  // Good for one run per object, since neither the offset nor the error is reset.
  std::optional<std::string> run() {
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      at_ = kByteOrderMark.size();
    }
    Expect expect = Expect::Value;
    // The error is tested before the state is used again, so a step that failed may leave or
    // return any state.
    while (!error_) {
      while (at_ < text_.size() && isJsonSpace(text_[at_])) {
        ++at_;
      }
      if (at_ == text_.size()) {
        // Running out of text is sound only after a complete top-level value; an empty text is
        // therefore an unexpected end.
        if (expect != Expect::End) {
          error_ = std::string(kEndOfInput);
        }
        break;
      }
      const char c = text_[at_];
      switch (expect) {
        // A closing bracket is taken here only straight after the opening one. After a comma the
        // state is Value, so in "[1,]" the ']' is refused as "looking for beginning of value".
        case Expect::FirstValueOrEnd:
          if (c == ']') {
            ++at_;
            expect = closeContainer();
            break;
          }
          [[fallthrough]];
        case Expect::Value:
          expect = value(c);
          break;
        case Expect::FirstKeyOrEnd:
          if (c == '}') {
            ++at_;
            expect = closeContainer();
            break;
          }
          [[fallthrough]];
        case Expect::Key:
          if (c != '"') {
            invalid("looking for beginning of object key string");
            break;
          }
          string();
          expect = Expect::Colon;
          break;
        case Expect::Colon:
          if (c != ':') {
            invalid("after object key");
            break;
          }
          ++at_;
          expect = Expect::Value;
          break;
        case Expect::AfterMember:
          expect = afterElement(c, '}', Expect::Key, "after object key:value pair");
          break;
        case Expect::AfterElement:
          expect = afterElement(c, ']', Expect::Value, "after array element");
          break;
        case Expect::End:
          invalid("after top-level value");
          break;
      }
    }
    return error_;
  }

 private:
  enum class Expect {
    Value,
    FirstValueOrEnd,  // right after "["
    FirstKeyOrEnd,    // right after "{"
    Key,
    Colon,
    AfterMember,
    AfterElement,
    End,
  };

  Expect value(char c) {
    switch (c) {
      case '{':
        ++at_;
        open_.push_back('{');
        return Expect::FirstKeyOrEnd;
      case '[':
        ++at_;
        open_.push_back('[');
        return Expect::FirstValueOrEnd;
      case '"':
        string();
        break;
      case 't':
        literal("true");
        break;
      case 'f':
        literal("false");
        break;
      case 'n':
        literal("null");
        break;
      default:
        if (c == '-' || isDigit(c)) {
          number();
        } else {
          invalid("looking for beginning of value");
        }
        break;
    }
    return afterValue();
  }

  // Handles what follows a member or an element: a comma leads to the next one, the matching
  // bracket closes the container.
  Expect afterElement(char c, char close, Expect next, std::string_view context) {
    if (c == ',') {
      ++at_;
      return next;
    }
    if (c == close) {
      ++at_;
      return closeContainer();
    }
    invalid(context);
    return Expect::End;
  }

  // The stack cannot be empty here: the states that accept a closing bracket are entered only
  // while a container of that kind is on top.
  Expect closeContainer() {
    open_.pop_back();
    return afterValue();
  }

  // Works from the innermost container still open, so a closed container counts as a finished
  // value of the one around it.
  Expect afterValue() const {
    if (open_.empty()) {
      return Expect::End;
    }
    return open_.back() == '{' ? Expect::AfterMember : Expect::AfterElement;
  }

  // Each token scanner stops at the first error and leaves at_ after the token otherwise.
  bool more() {
    if (at_ < text_.size()) {
      return true;
    }
    error_ = std::string(kEndOfInput);
    return false;
  }

  // Shared by keys and string values. Bytes from 0x80 up pass without a check of their encoding.
  void string() {
    ++at_;  // the opening quote
    while (more()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return;
      }
      if (c < 0x20) {
        invalid("in string literal");
        return;
      }
      ++at_;
      // The character after a backslash is consumed in this same turn, so an escaped quote does
      // not end the string.
      if (c != '\\') {
        continue;
      }
      if (!more()) {
        return;
      }
      const char escaped = text_[at_];
      if (escaped == 'u') {
        ++at_;
        for (int k = 0; k < 4; ++k) {
          if (!more()) {
            return;
          }
          if (!isHexDigit(text_[at_])) {
            invalid("in \\u hexadecimal character escape");
            return;
          }
          ++at_;
        }
      } else if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos) {
        ++at_;
      } else {
        invalid("in string escape code");
        return;
      }
    }
  }

  // Expects to stand on '-' or a digit.
  void number() {
    if (text_[at_] == '-') {
      ++at_;
      if (!more()) {
        return;
      }
      if (!isDigit(text_[at_])) {
        return invalid("in numeric literal");
      }
    }
    // A leading zero ends the integer part. In "01" the number is just "0", and the main loop then
    // refuses the '1' as "after top-level value".
    if (text_[at_] == '0') {
      ++at_;
    } else {
      digits();
    }
    // The text may end here, since the number is already complete; once a point or an exponent has
    // begun, a digit must follow, and "1." is an unexpected end.
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!more()) {
        return;
      }
      if (!isDigit(text_[at_])) {
        return invalid("after decimal point in numeric literal");
      }
      digits();
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (!more()) {
        return;
      }
      if (text_[at_] == '+' || text_[at_] == '-') {
        ++at_;
        if (!more()) {
          return;
        }
      }
      if (!isDigit(text_[at_])) {
        return invalid("in exponent of numeric literal");
      }
      digits();
    }
  }

  void digits() {
    while (at_ < text_.size() && isDigit(text_[at_])) {
      ++at_;
    }
  }

  // The caller has matched the first letter, so comparison starts at the second. Whatever follows
  // the word is left to the main loop: "truex" fails at 'x' as "after top-level value".
  void literal(std::string_view word) {
    ++at_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (!more()) {
        return;
      }
      if (text_[at_] != word[k]) {
        return invalid("in literal " + std::string(word) + " (expecting '" + word[k] + "')");
      }
      ++at_;
    }
  }

  // The offset must still be on the offending character, so callers report before they step past
  // it.
  void invalid(std::string_view context) {
    error_ = "invalid character " + quotedCharacter(text_, at_) + " " + std::string(context) +
             " (" + Position(text_, at_) + ")";
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<char> open_;  // '{' or '[' of every container not yet closed
  std::optional<std::string> error_;
};

}  // namespace

std::optional<std::string> FindSyntaxError(std::string_view text) {
  return SyntaxScanner(text).run();
}

std::string Position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = lineStart; i < offset && i < text.size();) {
    i += characterLength(text, i);
    ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace json
