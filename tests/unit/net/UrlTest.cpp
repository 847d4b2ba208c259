/*
 * Checks ParseUrl and ResolveReference against tables of inputs and the exact strings expected
 * from them. The first table takes a URL apart into the pieces a request is built from, or expects
 * an error; the second resolves references against one fixed base and compares the whole result.
 * Rows share no state, and SCOPED_TRACE adds the row's input to a failure message.
 */
#include "net/Url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace net {
namespace {

TEST(UrlTest, ParseUrlGivesWhatARequestNeeds) {
  struct Case {
    std::string url;
    std::string host;  // empty: "malformed URL"
    std::string port;
    std::string target;
    std::string authority;
  };
  const Case cases[] = {
      {"https://api.quelm.example/openapi/v1/auth/token?account=a+b", "api.quelm.example", "443",
       "/openapi/v1/auth/token?account=a+b", "api.quelm.example"},
      {"HTTPS://Api.Quelm.Example", "Api.Quelm.Example", "443", "/", "Api.Quelm.Example"},
      {"https://h:8443/x#frag", "h", "8443", "/x", "h:8443"},
      {"https://h:443/x", "h", "443", "/x", "h"},
      {"https://h:/x", "h", "443", "/x", "h"},
      {"https://user:pw@h/x", "h", "443", "/x", "h"},
      {"https://[::1]:8443/x?q", "::1", "8443", "/x?q", "[::1]:8443"},
      {"https://h?q=1", "h", "443", "/?q=1", "h"},
      {"https://127.0.0.1/", "127.0.0.1", "443", "/", "127.0.0.1"},
      {"https://h:0/", "", "", "", ""},
      {"https://h:65536/", "", "", "", ""},
      {"https://h:44x/", "", "", "", ""},
      {"https:///x", "", "", "", ""},
      {"https://[::1/x", "", "", "", ""},
      {"https://h^/x", "", "", "", ""},
      {"/relative", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    base::Result<HttpsUrl> url = ParseUrl(c.url);
    if (c.host.empty()) {
      // A failed ASSERT leaves the whole test, so the rows after it go unchecked.
      ASSERT_FALSE(url.ok());
      EXPECT_EQ(url.error().message, "malformed URL");
      continue;
    }
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url.value().scheme, "https");
    EXPECT_EQ(url.value().host, c.host);
    EXPECT_EQ(url.value().port, c.port);
    EXPECT_EQ(url.value().target, c.target);
    EXPECT_EQ(url.value().authority(), c.authority);
  }
}

TEST(UrlTest, ResolveReferenceAsTheUriStandardDoes) {
  const std::string base = "https://a.example/b/c/d;p?q";
  struct Case {
    std::string reference;
    std::string resolved;
  };
  // The base's last segment, "d;p", gives way to a relative path, hence "g" becomes /b/c/g.
  // Surplus ".." steps stop at the root, and a fragment is dropped.
  const Case cases[] = {
      {"g", "https://a.example/b/c/g"},
      {"./g", "https://a.example/b/c/g"},
      {"g/", "https://a.example/b/c/g/"},
      {"/g", "https://a.example/g"},
      {"//g", "https://g"},
      {"?y", "https://a.example/b/c/d;p?y"},
      {"g?y", "https://a.example/b/c/g?y"},
      {"#s", "https://a.example/b/c/d;p?q"},
      {"", "https://a.example/b/c/d;p?q"},
      {".", "https://a.example/b/c/"},
      {"..", "https://a.example/b/"},
      {"../g", "https://a.example/b/g"},
      {"../../../g", "https://a.example/g"},
      {"/./g", "https://a.example/g"},
      {"g/../h", "https://a.example/b/c/h"},
      {"http://other.example/x", "http://other.example/x"},
      {"HTTPS://Other.example/x/../y", "https://Other.example/y"},
      {"/a b/\xc3\xbc", "https://a.example/a%20b/%C3%BC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(ResolveReference(base, c.reference), c.resolved);
  }
}

}  // namespace
}  // namespace net
