/*
 * Splits a text into views of it, which stay valid only as long as its characters do, and joins
 * pieces into a new string.
 */
#include "base/Strings.hpp"

namespace base {

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return pieces;
    }
    // Dropping the separator too makes the next search start after it.
    text.remove_prefix(at + 1);
  }
}

std::string Join(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      joined += separator;
    }
    joined += pieces[i];
  }
  return joined;
}

}  // namespace base
