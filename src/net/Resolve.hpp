#pragma once

// Name lookup that a deadline can abandon: getaddrinfo cannot be cancelled, so it runs on a
// thread of its own, and a caller whose time is up goes on without it.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace net {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

struct ResolveTimedOut {};
struct ResolveFailed {};

// The addresses of host for TCP to port, in the order the resolver gives them; ResolveFailed
// when the name has none, ResolveTimedOut when the lookup has not ended by the deadline.
std::variant<std::vector<Address>, ResolveFailed, ResolveTimedOut> Resolve(
    const std::string& host, const std::string& port,
    std::chrono::steady_clock::time_point deadline);

}  // namespace net
