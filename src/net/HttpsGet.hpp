#pragma once

// One HTTPS GET and its redirects: HTTP/1.1 only, the server verified against the host's
// certificate authorities, straight to the host whatever proxy the environment names, gzip
// offered and decoded, no cookies. Built on Boost.Beast over OpenSSL and zlib.

#include <string>
#include <utility>

#include "base/Result.hpp"

namespace net {

class HttpsRequest {
 public:
  // The error, when url is no absolute https URL with a host, is "parse \"URL\": cause".
  static base::Result<HttpsRequest> Create(std::string url);
  HttpsRequest(HttpsRequest&&) = default;
  HttpsRequest& operator=(HttpsRequest&&) = default;
  // The credentials are wiped from memory with the request.
  ~HttpsRequest();
  const std::string& url() const { return url_; }

  // The Authorization header's value; empty sends none. It goes to the first request's host
  // and its subdomains, and is dropped for the rest of the chain once a redirect leaves them.
  std::string authorization;
  std::string userAgent;

 private:
  explicit HttpsRequest(std::string url) : url_(std::move(url)) {}
  std::string url_;
};

// The most an answer's body may hold, before and after decoding. What else an answer brings is
// bounded too: its head to 100 KiB, a chunk's size line or the trailer to 128 KiB.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

struct HttpsResponse {
  long status = 0;
  // Complete and decoded, or the reason it could not be read to its end (a body larger than
  // kMaxBodyBytes among them).
  base::Result<std::string> body = std::string();
};

// Sends the request and follows redirects, at most 10 requests in all, GET staying GET.
// Connecting (name lookup and TLS handshake included) takes at most 15 s and the whole chain
// at most 30 s. The error, when no final answer head arrives, is "Get \"URL\": cause" with the
// URL of the request that failed.
base::Result<HttpsResponse> HttpsGet(const HttpsRequest& request);

}  // namespace net
