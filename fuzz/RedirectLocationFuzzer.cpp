// The Location of a redirect, as a server sends it: resolved against the URL it answered, then
// read as the next request's URL. Whatever the server wrote, the next request line holds no
// blank, control byte or byte beyond ASCII, and its target is a path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "net/Url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view location(reinterpret_cast<const char*>(data), size);
  const std::string resolved =
      net::ResolveReference("https://api.quelm.example/openapi/v1/auth/token?account=a", location);
  for (const char c : resolved) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT(byte > 0x20 && byte < 0x7f);
  }
  base::Result<net::HttpsUrl> url = net::ParseUrl(resolved);
  if (url) {
    EXPECT(url.value().target.starts_with('/'));
    EXPECT(url.value().target.find('#') == std::string::npos);
    EXPECT(!url.value().host.empty());
    EXPECT(url.value().host.find_first_of("/?#@ ") == std::string::npos);
  }
  return 0;
}
