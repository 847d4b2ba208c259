#include "net/HttpsGet.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Ascii.hpp"
#include "base/Wipe.hpp"
#include "net/Inflate.hpp"
#include "net/RedirectRules.hpp"
#include "net/Resolve.hpp"
#include "net/TlsContext.hpp"
#include "net/Url.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using Tls = asio::ssl::stream<beast::tcp_stream>;

constexpr std::chrono::seconds kConnectLimit{15};
constexpr std::chrono::seconds kTotalLimit{30};
constexpr int kMaxRequests = 10;
// An answer head larger than this is refused.
constexpr std::uint32_t kMaxHeadBytes = 100 * 1024;
// What is held of an answer besides its body: the head while it is parsed, and after it a
// chunk's size line with its extensions, or the whole trailer, none of which the parser takes
// before its line end. Only the body counts against kMaxBodyBytes, so without this bound a
// line that never ends would be held whole.
constexpr std::size_t kMaxFramingBytes = std::size_t{128} * 1024;
static_assert(kMaxFramingBytes > kMaxHeadBytes, "the head must fit while it is parsed");

const std::string kNoHeader;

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

// Runs the event loop until the operation that start begins has completed, and gives its
// outcome. Each operation's deadline is set on the stream before it starts.
template <typename Start>
beast::error_code complete(asio::io_context& io, Start start) {
  std::optional<beast::error_code> outcome;
  start([&outcome](beast::error_code error, auto&&...) { outcome = error; });
  io.restart();
  while (!outcome && io.run_one() != 0) {
  }
  return outcome.value_or(asio::error::operation_aborted);
}

std::string text(beast::string_view view) { return std::string(view.data(), view.size()); }

// What one request brought back: the final answer, or a redirect to follow.
struct Answer {
  unsigned status = 0;
  std::string location;  // as the answer wrote it; empty when none
  base::Result<std::string> body = std::string();
};

// The body as the server meant it: gzip and deflate decoded, within the size limit.
base::Result<std::string> decode(std::string body, std::string_view contentEncoding) {
  std::string coding = base::AsciiLower(contentEncoding);
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
    coding.pop_back();
  }
  coding.erase(0, coding.find_first_not_of(" \t"));
  if (coding.empty() || coding == "identity") {
    return body;
  }
  if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
    return Inflate(body, kMaxBodyBytes);
  }
  return base::Error{"unsupported Content-Encoding " + quote(contentEncoding)};
}

// Zeroes the credentials that a request carried, where the request keeps its header values.
void wipeAuthorization(http::request<http::empty_body>& request) {
  if (const auto field = request.find(http::field::authorization); field != request.end()) {
    const beast::string_view value = field->value();
    explicit_bzero(const_cast<char*>(value.data()), value.size());
  }
}

// The request's head as Beast writes it, in one piece. Its credentials are in the text: the
// caller wipes it once it is written.
// Hands each piece of the request's wire form to take, in order.
template <typename Take>
void eachWirePiece(http::request<http::empty_body>& request, Take take) {
  http::serializer<true, http::empty_body> serializer{request};
  beast::error_code error;
  while (!error && !serializer.is_done()) {
    serializer.next(error, [&](beast::error_code&, const auto& buffers) {
      for (const auto piece : beast::buffers_range_ref(buffers)) {
        take(std::string_view(static_cast<const char*>(piece.data()), piece.size()));
      }
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
}

// The request in one piece. Its length is counted first, so that the text, which holds the
// credentials, is written once into a buffer of its final size: a string that grew would leave
// unwiped copies behind in freed memory.
std::string serialise(http::request<http::empty_body>& request) {
  std::size_t length = 0;
  eachWirePiece(request, [&](std::string_view piece) { length += piece.size(); });
  std::string wire;
  wire.reserve(length);
  eachWirePiece(request, [&](std::string_view piece) { wire.append(piece); });
  return wire;
}

// A server may close the connection without TLS's close_notify: that ends what it sent as a
// plain end of stream would, so a body whose length is known is still checked for being
// complete, and a body that runs to the end of the connection ends there.
template <typename Parser>
beast::error_code endOfStream(Parser& parser, beast::error_code error) {
  if (error != asio::ssl::error::stream_truncated) {
    return error;
  }
  beast::error_code ended;
  parser.put_eof(ended);
  return ended;
}

class Exchange {
 public:
  Exchange(asio::ssl::context& context, Clock::time_point chainDeadline)
      : tls_(io_, context), buffer_(kMaxFramingBytes), chainDeadline_(chainDeadline) {}

  // One request on a connection of its own. The error is the cause of a request that brought
  // back no answer head.
  base::Result<Answer> run(const HttpsUrl& url, const std::string& authorization,
                           const std::string& userAgent) {
    if (base::Status connected = connect(url); !connected) {
      return connected.error();
    }
    http::request<http::empty_body> request{http::verb::get, url.target, 11};
    request.set(http::field::host, url.authority());
    request.set(http::field::user_agent, userAgent);
    request.set(http::field::accept_encoding, "gzip");
    if (!authorization.empty()) {
      request.set(http::field::authorization, authorization);
    }
    // The whole request in one write, so that it leaves in one TLS record and one segment.
    std::string wire = serialise(request);
    wipeAuthorization(request);
    stream().expires_at(chainDeadline_);
    const beast::error_code written = complete(io_, [&](auto handler) {
      asio::async_write(tls_, asio::buffer(wire), std::move(handler));
    });
    base::Wipe(wire);
    if (written) {
      return base::Error{written == beast::error::timeout ? std::string(kTotalTimeout)
                                                          : "send failed: " + written.message()};
    }
    acknowledgeAtOnce();
    return receive();
  }

 private:
  beast::tcp_stream& stream() { return beast::get_lowest_layer(tls_); }

  // A server that writes its answer in pieces with Nagle's algorithm on (a head, then the
  // body) holds each piece back until the one before is acknowledged, and Linux delays the
  // acknowledgement of what it receives by up to 40 ms. Quick acknowledgements end that
  // stall; the kernel may fall back to delaying, so this is asked again before the answer.
  void acknowledgeAtOnce() {
    const int on = 1;
    ::setsockopt(stream().socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }

  // Name lookup, TCP and the TLS handshake, within the connection limit.
  base::Status connect(const HttpsUrl& url) {
    const Clock::time_point connectDeadline = Clock::now() + kConnectLimit;
    const bool chainFirst = chainDeadline_ <= connectDeadline;
    const Clock::time_point deadline = chainFirst ? chainDeadline_ : connectDeadline;
    const base::Error timedOut{std::string(chainFirst ? kTotalTimeout : kConnectTimeout)};

    auto resolved = Resolve(url.host, url.port, deadline);
    if (std::holds_alternative<ResolveTimedOut>(resolved)) {
      return timedOut;
    }
    if (std::holds_alternative<ResolveFailed>(resolved)) {
      return base::Error{"Could not resolve host: " + url.host};
    }
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const Address& address : std::get<std::vector<Address>>(resolved)) {
      asio::ip::tcp::endpoint endpoint;
      std::memcpy(endpoint.data(), &address.storage, address.length);
      endpoint.resize(address.length);
      endpoints.push_back(endpoint);
    }
    stream().expires_at(deadline);
    const beast::error_code connected =
        complete(io_, [&](auto handler) { stream().async_connect(endpoints, std::move(handler)); });
    if (connected == beast::error::timeout) {
      return timedOut;
    }
    if (connected) {
      return base::Error{"Failed to connect to " + url.host + " port " + url.port + ": " +
                         connected.message()};
    }
    // The request goes out as soon as it is written: with Nagle's algorithm it would wait for
    // the acknowledgement of the handshake's last flight, which the server may delay by tens
    // of milliseconds.
    beast::error_code noDelay;
    stream().socket().set_option(asio::ip::tcp::no_delay(true), noDelay);
    acknowledgeAtOnce();
    if (!NameServer(tls_, url.host)) {
      return base::Error{"cannot use the host name " + quote(url.host) + " for TLS"};
    }
    stream().expires_at(deadline);
    const beast::error_code shaken = complete(io_, [&](auto handler) {
      tls_.async_handshake(asio::ssl::stream_base::client, std::move(handler));
    });
    if (shaken == beast::error::timeout) {
      return timedOut;
    }
    if (shaken) {
      return base::Error{HandshakeCause(tls_.native_handle(), shaken)};
    }
    return {};
  }

  base::Result<Answer> receive() {
    stream().expires_at(chainDeadline_);
    for (;;) {
      http::response_parser<http::string_body> parser;
      parser.header_limit(kMaxHeadBytes);
      parser.body_limit(kMaxBodyBytes);
      const beast::error_code head =
          endOfStream(parser, complete(io_, [&](auto handler) {
                        http::async_read_header(tls_, buffer_, parser, std::move(handler));
                      }));
      if (head == beast::error::timeout) {
        return base::Error{std::string(kTotalTimeout)};
      }
      if (head == http::error::body_limit) {
        // The head announced a longer body than may be read.
        Answer answer;
        answer.status = parser.get().result_int();
        answer.body = base::Error{tooLarge()};
        return answer;
      }
      if (head == http::error::end_of_stream) {
        return base::Error{"the server closed the connection without an answer"};
      }
      if (head == http::error::header_limit) {
        return base::Error{"the answer head is larger than " + std::to_string(kMaxHeadBytes) +
                           " bytes"};
      }
      if (head) {
        return base::Error{"invalid answer head: " + head.message()};
      }
      Answer answer;
      answer.status = parser.get().result_int();
      // An interim answer is followed by the real one on the same connection.
      if (answer.status >= 100 && answer.status < 200 && answer.status != 101) {
        continue;
      }
      answer.location = text(parser.get()[http::field::location]);
      // What a redirect answer carries in its body is of no interest.
      if (IsFollowedRedirect(answer.status) && !answer.location.empty()) {
        return answer;
      }
      const beast::error_code read =
          endOfStream(parser, complete(io_, [&](auto handler) {
                        http::async_read(tls_, buffer_, parser, std::move(handler));
                      }));
      if (read == beast::error::timeout) {
        return base::Error{std::string(kTotalTimeout)};
      }
      if (read == http::error::body_limit) {
        answer.body = base::Error{tooLarge()};
      } else if (read == http::error::buffer_overflow) {
        answer.body = base::Error{"a chunk's size line or the trailer is larger than " +
                                  std::to_string(kMaxFramingBytes) + " bytes"};
      } else if (read == http::error::partial_message) {
        const auto remaining = parser.content_length_remaining();
        answer.body = base::Error{
            remaining
                ? "transfer closed with " + std::to_string(*remaining) + " bytes remaining to read"
                : std::string("transfer closed with outstanding read data remaining")};
      } else if (read) {
        answer.body = base::Error{"reading the body failed: " + read.message()};
      } else {
        answer.body = decode(std::move(parser.get().body()),
                             text(parser.get()[http::field::content_encoding]));
      }
      return answer;
    }
  }

  static std::string tooLarge() {
    return "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes";
  }

  asio::io_context io_;
  Tls tls_;
  beast::flat_buffer buffer_;
  Clock::time_point chainDeadline_;
};

// One exchange. Asio reports by exception what it cannot set up at all (a socket, an SSL
// object, memory): that fails the request like any other cause.
base::Result<Answer> exchange(asio::ssl::context& context, Clock::time_point deadline,
                              const HttpsUrl& url, const std::string& authorization,
                              const std::string& userAgent) {
  try {
    return Exchange(context, deadline).run(url, authorization, userAgent);
  } catch (const boost::system::system_error& failed) {
    return base::Error{failed.code().message()};
  } catch (const std::bad_alloc&) {
    return base::Error{"out of memory"};
  }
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
  if (!base::AsciiLower(url).starts_with(kScheme)) {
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

HttpsRequest::~HttpsRequest() { base::Wipe(authorization); }

base::Result<HttpsResponse> HttpsGet(const HttpsRequest& request) {
  const Clock::time_point deadline = Clock::now() + kTotalLimit;
  std::string url = request.url();

  base::Result<HttpsUrl> first = ParseUrl(url);
  if (!first) {
    return getFailed(url, first.error().message);
  }
  base::Result<std::unique_ptr<asio::ssl::context>> context = MakeTlsContext();
  if (!context) {
    return getFailed(url, context.error().message);
  }
  HttpsUrl current = first.value();
  bool sendAuthorization = !request.authorization.empty();
  for (int sent = 0;; ++sent) {
    if (Clock::now() >= deadline) {
      return getFailed(url, kTotalTimeout);
    }
    // A reference, not a copy: the credentials stay in the one buffer the request wipes.
    const std::string& authorization = sendAuthorization ? request.authorization : kNoHeader;
    base::Result<Answer> answer =
        exchange(*context.value(), deadline, current, authorization, request.userAgent);
    if (!answer) {
      return getFailed(url, answer.error().message);
    }
    if (IsFollowedRedirect(answer.value().status) && !answer.value().location.empty()) {
      if (sent + 1 >= kMaxRequests) {
        return getFailed(url, "stopped after 10 redirects");
      }
      std::string location = ResolveReference(url, answer.value().location);
      base::Result<HttpsUrl> next = ParseUrl(location);
      if (!next) {
        return getFailed(location, next.error().message);
      }
      if (next.value().scheme != "https") {
        return getFailed(location, "unsupported protocol scheme " + quote(next.value().scheme));
      }
      if (!IsSameHostOrSubdomain(next.value().host, first.value().host)) {
        sendAuthorization = false;
      }
      url = std::move(location);
      current = std::move(next.value());
      continue;
    }
    HttpsResponse response;
    response.status = answer.value().status;
    response.body = std::move(answer.value().body);
    return response;
  }
}

}  // namespace net
