/*
 * Works on the text alone, so ".." cancels the name before it even where that name is a symbolic
 * link. DirectoryOf cleans its result through CleanPath, while BaseName returns an uncleaned view
 * into the caller's characters.
 */
#include "base/FilePath.hpp"

#include <vector>

#include "base/Strings.hpp"

namespace base {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  for (std::string_view element : base::SplitAt(path, '/')) {
    if (element.empty() || element == ".") {
      continue;
    }
    if (element == "..") {
      // "/a/../../b" becomes "/b", as nothing lies above the root, but "a/../../b" becomes "../b".
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);  // a relative path may climb above its start
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  cleaned += base::Join(elements, "/");
  return cleaned.empty() ? "." : cleaned;
}

std::string DirectoryOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  // The slash is kept so that "/a" gives "/", not ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace base
