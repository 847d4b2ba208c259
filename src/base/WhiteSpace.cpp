/*
 * Finds white space by decoding characters, not by comparing bytes, so spaces of two or three
 * bytes count as well. Scans from the front move by whole characters, while the scan from the back
 * in TrimSpace has to try out where the last character begins. The results are views into the
 * caller's text and copy nothing.
 */
#include "base/WhiteSpace.hpp"

#include "base/Utf8.hpp"

namespace base {

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x0009 && c <= 0x000D) || (c >= 0x2000 && c <= 0x200A);
  }
}

namespace {

DecodedCharacter characterAt(std::string_view text, std::size_t index) {
  return *DecodeUtf8(text.substr(index), /*atEnd=*/true);
}

// Length of the white-space character at text[index], or 0 when there is none.
std::size_t spaceAt(std::string_view text, std::size_t index) {
  DecodedCharacter c = characterAt(text, index);
  return IsWhiteSpace(c.character) ? c.length : 0;
}

// Length of the white-space character that ends at text[end - 1], or 0. Every space is at most
// three bytes long.
std::size_t spaceEndingAt(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    // The lengths must agree so that the space ends exactly at end. For U+3000 (E3 80 80) the
    // tries at 1 and 2 start on a continuation byte, which decodes as U+FFFD and is no space; the
    // try at 3 matches.
    if (spaceAt(text, end - length) == length) {
      return length;
    }
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = spaceAt(text, start);
    if (length == 0) {
      break;
    }
    start += length;
  }
  std::size_t end = text.size();
  // In a blank text start has already reached the end, so nothing is trimmed twice and the result
  // is empty.
  while (end > start) {
    std::size_t length = spaceEndingAt(text, end);
    if (length == 0) {
      break;
    }
    end -= length;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  // npos means that no field is open.
  std::size_t fieldStart = std::string_view::npos;
  while (i < text.size()) {
    std::size_t length = spaceAt(text, i);
    if (length > 0) {
      if (fieldStart != std::string_view::npos) {
        fields.push_back(text.substr(fieldStart, i - fieldStart));
        fieldStart = std::string_view::npos;
      }
      i += length;
      continue;
    }
    if (fieldStart == std::string_view::npos) {
      fieldStart = i;
    }
    i += characterAt(text, i).length;
  }
  // A field that runs to the end of the text has no space after it to close it.
  if (fieldStart != std::string_view::npos) {
    fields.push_back(text.substr(fieldStart));
  }
  return fields;
}

}  // namespace base
