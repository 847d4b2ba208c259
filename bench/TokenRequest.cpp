// The account check's HTTPS GET alone, as the program makes it (the URL with the account, the
// Basic credentials, the program's User-Agent), for bench/run.sh to time against curl making
// the same exchange. Linked like the release program.
// usage: TokenRequest URL AUTHORIZATION
#include <nss.h>

#include <cstdio>
#include <string>

#include "net/HttpsGet.hpp"

int main(int argc, char** argv) {
  // As the program's main does first: glibc's built-in back ends, no NSS module of the host.
  __nss_configure_lookup("hosts", "files dns");
  if (argc != 3) {
    std::fputs("usage: TokenRequest URL AUTHORIZATION\n", stderr);
    return 2;
  }
  base::Result<net::HttpsRequest> request = net::HttpsRequest::Create(argv[1]);
  if (!request) {
    std::fprintf(stderr, "%s\n", request.error().message.c_str());
    return 2;
  }
  request.value().authorization = argv[2];
  request.value().userAgent = "zorvo-helper/1.0";
  base::Result<net::HttpsResponse> response = net::HttpsGet(request.value());
  if (!response || !response.value().body) {
    std::fprintf(stderr, "%s\n",
                 (!response ? response.error() : response.value().body.error()).message.c_str());
    return 1;
  }
  return response.value().status == 200 ? 0 : 1;
}
