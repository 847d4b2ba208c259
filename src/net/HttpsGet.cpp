#include "net/HttpsGet.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "net/Curl.hpp"
#include "net/RedirectRules.hpp"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectLimit{15'000};
constexpr milliseconds kTotalLimit{30'000};
constexpr int kMaxRequests = 10;

// The bit-mask form of the protocol list, for libcurl before 7.85, which lacks the text form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
constexpr CURLoption kProtocolsBitMask = CURLOPT_PROTOCOLS;
#pragma GCC diagnostic pop

constexpr std::string_view kConnectTimeout = "timeout: no connection within 15 s";
constexpr std::string_view kTotalTimeout = "timeout: no complete answer within 30 s";

// A URL in double quotes, with quotes, backslashes and control bytes escaped.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

base::Error getFailed(std::string_view url, std::string_view cause) {
  return base::Error{"Get " + quote(url) + ": " + std::string(cause)};
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != prefix[i]) {
      return false;
    }
  }
  return true;
}

// What one transfer collected through the callbacks.
struct Exchange {
  std::string body;
  long headStatus = 0;
  // The blank line after the head of a final (not 1xx) answer has arrived: a failure from
  // here on is one of reading the body.
  bool headComplete = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* target) {
  // Nothing may be thrown back through libcurl; a short count makes it stop with an error.
  try {
    static_cast<Exchange*>(target)->body.append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;
  }
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto& exchange = *static_cast<Exchange*>(target);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK": the code is the three digits after the first blank.
    exchange.headStatus = 0;
    exchange.headComplete = false;
    std::size_t i = line.find(' ');
    if (i != std::string_view::npos) {
      for (++i; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        exchange.headStatus = exchange.headStatus * 10 + (line[i] - '0');
      }
    }
  } else if ((line == "\r\n" || line == "\n") && exchange.headStatus >= 200) {
    exchange.headComplete = true;
  }
  return size * count;
}

// The options every request of the chain shares.
base::Status configure(const CurlEasy& easy, char* errorBuffer, Exchange& exchange,
                       const std::string& userAgent) {
  CURLcode failed = CURLE_OK;
  auto check = [&failed](CURLcode code) {
    if (failed == CURLE_OK) {
      failed = code;
    }
  };
  check(easy.set(CURLOPT_ERRORBUFFER, static_cast<void*>(errorBuffer)));
  check(easy.set(CURLOPT_NOSIGNAL, 1L));
  check(easy.set(CURLOPT_HTTPGET, 1L));
  // Redirects are followed by HttpsGet itself, so that the limit and the credentials rule
  // are its own.
  check(easy.set(CURLOPT_FOLLOWLOCATION, 0L));
  if (CURLcode code = easy.set(CURLOPT_PROTOCOLS_STR, "https"); code == CURLE_UNKNOWN_OPTION) {
    check(easy.set(kProtocolsBitMask, static_cast<long>(CURLPROTO_HTTPS)));
  } else {
    check(code);
  }
  // With HTTP/1.1 chosen, libcurl offers only "http/1.1" through ALPN as well.
  check(easy.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  check(easy.set(CURLOPT_SSL_VERIFYPEER, 1L));
  check(easy.set(CURLOPT_SSL_VERIFYHOST, 2L));
  // The empty proxy turns off every proxy, those named by http_proxy, https_proxy, all_proxy
  // and their upper-case forms included; "*" makes no_proxy irrelevant as well.
  check(easy.set(CURLOPT_PROXY, ""));
  check(easy.set(CURLOPT_NOPROXY, "*"));
  check(easy.set(CURLOPT_ACCEPT_ENCODING, "gzip"));
  check(easy.set(CURLOPT_USERAGENT, userAgent.c_str()));
  check(easy.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectLimit.count())));
  check(easy.set(CURLOPT_WRITEFUNCTION, &onBody));
  check(easy.set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange)));
  check(easy.set(CURLOPT_HEADERFUNCTION, &onHeader));
  check(easy.set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange)));
  if (failed != CURLE_OK) {
    return base::Error{"cannot set up libcurl: " + std::string(easy.describe(failed))};
  }
  return {};
}

// curl's own "Accept: */*" is no header of ours: the empty value removes it.
base::Status fillHeaders(CurlHeaders& headers, const std::string& authorization) {
  if (!headers.append("Accept:") ||
      (!authorization.empty() && !headers.append("Authorization: " + authorization))) {
    return base::Error{"out of memory"};
  }
  return {};
}

}  // namespace

base::Result<HttpsRequest> HttpsRequest::Create(std::string url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return base::Error{"parse " + quote(url) + ": invalid control character in URL"};
    }
    if (c == ' ') {
      return base::Error{"parse " + quote(url) + ": invalid character \" \" in URL"};
    }
  }
  constexpr std::string_view kScheme = "https://";
  if (!startsWithIgnoringCase(url, kScheme)) {
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) {
      return base::Error{"parse " + quote(url) + ": missing protocol scheme"};
    }
    return base::Error{"parse " + quote(url) + ": unsupported protocol scheme " +
                       quote(url.substr(0, colon))};
  }
  const std::size_t hostEnd = url.find_first_of("/?#", kScheme.size());
  if (url.substr(kScheme.size(), hostEnd - kScheme.size()).empty()) {
    return base::Error{"parse " + quote(url) + ": missing host"};
  }
  return HttpsRequest(std::move(url));
}

base::Result<HttpsResponse> HttpsGet(const HttpsRequest& request) {
  const Clock::time_point deadline = Clock::now() + kTotalLimit;
  std::string url = request.url();

  base::Result<const CurlApi*> loaded = LoadCurl();
  if (!loaded) {
    return getFailed(url, loaded.error().message);
  }
  const CurlApi& api = *loaded.value();
  base::Result<std::string> firstHost = UrlPart(api, url, CURLUPART_HOST);
  if (!firstHost) {
    return getFailed(url, firstHost.error().message);
  }
  // libcurl writes into these until the handle is cleaned up, so they are made before it.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  base::Result<CurlEasy> created = CurlEasy::Create(api);
  if (!created) {
    return getFailed(url, created.error().message);
  }
  const CurlEasy& easy = created.value();
  if (base::Status set = configure(easy, errorBuffer, exchange, request.userAgent); !set) {
    return getFailed(url, set.error().message);
  }

  bool sendAuthorization = !request.authorization.empty();
  for (int sent = 0;; ++sent) {
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return getFailed(url, kTotalTimeout);
    }
    CurlHeaders headers(api);
    if (base::Status filled =
            fillHeaders(headers, sendAuthorization ? request.authorization : std::string());
        !filled) {
      return getFailed(url, filled.error().message);
    }
    errorBuffer[0] = '\0';
    exchange = Exchange{};
    CURLcode code = easy.set(CURLOPT_URL, url.c_str());
    if (code == CURLE_OK) {
      code = easy.set(CURLOPT_HTTPHEADER, headers.get());
    }
    if (code == CURLE_OK) {
      code = easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    }
    if (code == CURLE_OK) {
      code = easy.perform();
    }
    const long status = easy.getLong(CURLINFO_RESPONSE_CODE);
    const std::string location = easy.getString(CURLINFO_REDIRECT_URL);
    // The handle keeps a pointer to the list, which goes at the end of this round.
    (void)easy.set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

    std::string cause = errorBuffer[0] != '\0' ? errorBuffer : std::string(easy.describe(code));
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) {
      cause.pop_back();
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      // Only two clocks run: the chain's and the connection's.
      const bool chainExpired = Clock::now() + milliseconds(10) >= deadline;
      return getFailed(url, chainExpired ? kTotalTimeout : kConnectTimeout);
    }
    if (code != CURLE_OK && !exchange.headComplete) {
      return getFailed(url, cause);
    }

    // What a redirect answer carries in its body is of no interest, read or not.
    if (IsFollowedRedirect(status) && !location.empty()) {
      if (sent + 1 >= kMaxRequests) {
        return getFailed(url, "stopped after 10 redirects");
      }
      base::Result<std::string> scheme = UrlPart(api, location, CURLUPART_SCHEME);
      if (!scheme) {
        return getFailed(location, scheme.error().message);
      }
      if (scheme.value() != "https") {
        return getFailed(location, "unsupported protocol scheme " + quote(scheme.value()));
      }
      base::Result<std::string> host = UrlPart(api, location, CURLUPART_HOST);
      if (!host) {
        return getFailed(location, host.error().message);
      }
      if (!IsSameHostOrSubdomain(host.value(), firstHost.value())) {
        sendAuthorization = false;
      }
      url = location;
      continue;
    }

    HttpsResponse response;
    response.status = status;
    if (code == CURLE_OK) {
      response.body = std::move(exchange.body);
    } else {
      response.body = base::Error{cause};
    }
    return response;
  }
}

}  // namespace net
