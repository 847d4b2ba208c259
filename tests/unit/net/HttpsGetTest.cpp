/*
 * Feeds URLs to HttpsRequest::Create, which yields either a request that keeps the URL exactly as
 * given or an error that quotes the URL and names what is wrong with it.
 */
#include "net/HttpsGet.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(HttpsRequestTest, CreateTakesAbsoluteHttpsUrlsOnly) {
  struct Case {
    std::string url;
    std::string error;  // empty: created
  };
  // The scheme is matched without regard to case. A CR LF inside a URL could end the request line
  // and begin a header, so control characters are refused, and the message shows them as \x0d\x0a
  // instead of raw.
  const Case cases[] = {
      {"https://api.quelm.example/openapi/v1/auth/token?account=a+b", ""},
      {"HTTPS://api.quelm.example", ""},
      {"https://127.0.0.1:8443/x", ""},
      {"http://api.quelm.example/", R"(parse "http://api.quelm.example/": unsupported protocol )"
                                    R"(scheme "http")"},
      {"api.quelm.example/x", R"(parse "api.quelm.example/x": missing protocol scheme)"},
      {"", R"(parse "": missing protocol scheme)"},
      {"https:///path", R"(parse "https:///path": missing host)"},
      {"https://?q", R"(parse "https://?q": missing host)"},
      {"https://a b/", R"(parse "https://a b/": invalid character " " in URL)"},
      {"https://a/\r\nX: y", R"(parse "https://a/\x0d\x0aX: y": invalid control character in URL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    base::Result<HttpsRequest> request = HttpsRequest::Create(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(request.ok()) << request.error().message;
      EXPECT_EQ(request.value().url(), c.url);
    } else {
      ASSERT_FALSE(request.ok());
      EXPECT_EQ(request.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace net
