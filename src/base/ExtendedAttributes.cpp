#include "base/ExtendedAttributes.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/SystemError.hpp"

namespace base {
namespace {

struct Bytes {
  int error = 0;  // errno of the failed call
  std::vector<char> bytes;
};

// The list of names, or the value of one: asked for its size first, then read, and again when
// it grew in between.
template <typename Get>
Bytes readSized(Get get) {
  while (true) {
    ssize_t size = get(nullptr, 0);
    if (size < 0) {
      return {errno, {}};
    }
    std::vector<char> buffer(static_cast<std::size_t>(size));
    ssize_t got = get(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      return {0, std::move(buffer)};
    }
    if (errno != ERANGE) {
      return {errno, {}};
    }
  }
}

// "copy NAME to PATH: description".
Error copyFailed(const std::string& name, const std::string& path, int error) {
  std::string text = "copy ";
  text += name;
  text += " to ";
  text += path;
  text += ": ";
  text += ErrnoText(error);
  return Error{std::move(text)};
}

}  // namespace

Status CopyExtendedAttributes(int from, int to, std::string_view shownPath) {
  const std::string path(shownPath);
  Bytes names = readSized(
      [from](char* buffer, std::size_t size) { return ::flistxattr(from, buffer, size); });
  if (names.error == ENOTSUP) {
    return {};  // no extended attributes on this file system
  }
  if (names.error != 0) {
    return Error{"list attributes of " + path + ": " + ErrnoText(names.error)};
  }

  for (std::size_t at = 0; at < names.bytes.size();) {
    const std::string name(names.bytes.data() + at);
    at += name.size() + 1;
    Bytes value = readSized([&](char* buffer, std::size_t size) {
      return ::fgetxattr(from, name.c_str(), buffer, size);
    });
    if (value.error == ENODATA) {
      continue;  // removed since it was listed
    }
    if (value.error != 0) {
      return copyFailed(name, path, value.error);
    }
    // The new file may carry it already, as a label given at creation; setting the same value
    // again could need a right the program lacks.
    Bytes present = readSized([&](char* buffer, std::size_t size) {
      return ::fgetxattr(to, name.c_str(), buffer, size);
    });
    if (present.error == 0 && present.bytes == value.bytes) {
      continue;
    }
    if (::fsetxattr(to, name.c_str(), value.bytes.data(), value.bytes.size(), 0) != 0) {
      return copyFailed(name, path, errno);
    }
  }
  return {};
}

}  // namespace base
