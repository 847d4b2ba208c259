#include "net/RedirectRules.hpp"

#include <string>

namespace net {
namespace {

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsSameHostOrSubdomain(std::string_view host, std::string_view firstHost) {
  const std::string sub = lowerAscii(host);
  const std::string parent = lowerAscii(firstHost);
  if (sub == parent) {
    return true;
  }
  // An IP literal has no subdomains, and an IPv6 literal, with or without a zone, is no host
  // name either.
  if (parent.empty() || parent.find_first_not_of("0123456789.") == std::string::npos ||
      sub.find_first_of(":%") != std::string::npos) {
    return false;
  }
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

}  // namespace net
