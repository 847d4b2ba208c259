#pragma once

// Which answers are followed as redirects, and where credentials may follow them.

#include <string_view>

namespace net {

// 301, 302, 303, 307 and 308 with a Location are followed; other 3xx answers are final.
bool IsFollowedRedirect(long status);

// Whether a request to host may carry the credentials given for firstHost: the same name or
// a subdomain of it, letters compared without case, ports ignored. An IP literal matches only
// itself.
bool IsSameHostOrSubdomain(std::string_view host, std::string_view firstHost);

}  // namespace net
