#pragma once

// The parts of an https URL that a request needs, and the resolution of a redirect's Location
// against the URL it answered.

#include <string>
#include <string_view>

#include "base/Result.hpp"

namespace net {

struct HttpsUrl {
  std::string scheme;  // in lower case
  std::string host;    // as written, without the brackets of an IPv6 literal
  std::string port;    // digits; "443" when the URL names none
  bool portGiven = false;
  std::string target;  // path and query, "/" at least; the fragment left out

  // The Host header's value: the host, bracketed when it is an IPv6 literal, and the port
  // when the URL names one other than 443.
  std::string authority() const;
};

// Reads an absolute URL with a host. The scheme is not judged here. The error is
// "malformed URL".
base::Result<HttpsUrl> ParseUrl(std::string_view url);

// The absolute URL that reference names when found in an answer to base (a reference that is
// itself absolute, one that starts with "//", "/" or "?", or a relative path, dot segments
// removed). Blanks, control bytes and bytes beyond ASCII are percent-encoded, so the result
// can stand in a request line.
std::string ResolveReference(std::string_view base, std::string_view reference);

}  // namespace net
