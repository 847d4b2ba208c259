/*
 * Builds the message in one string, op first, and takes the description from strerror by way of
 * ErrnoText.
 */
#include "base/SystemError.hpp"

#include <cstring>

#include "base/Ascii.hpp"

namespace base {

std::string ErrnoText(int errorNumber) { return LowerFirstLetter(std::strerror(errorNumber)); }

Error PathError(std::string_view op, std::string_view path, int errorNumber) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += ErrnoText(errorNumber);
  return Error{std::move(message)};
}

}  // namespace base
