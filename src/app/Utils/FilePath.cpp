/*
 * Works on slash-separated paths as text alone, without asking the file system, so ".." removes
 * the element before it even where that is a symbolic link.
 */
#include "app/Utils/FilePath.hpp"

#include <vector>

namespace app::Utils {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t i = 0;
  // The round at i == path.size() sees an empty element and ends the loop, also for an empty path.
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view element = path.substr(i, slash - i);
    i = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // "a/../../b" becomes "../b", while "/../b" becomes "/b" because nothing lies above the
      // root.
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
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) cleaned += '/';
    cleaned += elements[k];
  }
  return cleaned.empty() ? "." : cleaned;
}

std::string DirectoryOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  // Keeping the slash makes the parent of "/etc" come out as "/", not ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace app::Utils
