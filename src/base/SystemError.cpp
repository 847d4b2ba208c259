#include "base/SystemError.hpp"

#include <cctype>
#include <cstring>

namespace base {

std::string ErrnoText(int errorNumber) {
  std::string text = std::strerror(errorNumber);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error PathError(std::string_view op, std::string_view path, int errorNumber) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += ErrnoText(errorNumber);
  return Error{std::move(message)};
}

}  // namespace base
