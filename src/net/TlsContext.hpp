#pragma once

// The TLS settings of the HTTPS GET: TLS's defaults, the server's chain verified against the
// host's certificate authorities (net/TrustStore.hpp), ALPN offering only "http/1.1".

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <string>

#include "base/Result.hpp"

namespace net {

// The error says why no context could be made: no certificate authorities, or an unreadable
// bundle.
base::Result<std::unique_ptr<boost::asio::ssl::context>> MakeTlsContext();

// Names the server for one connection: SNI and the name its certificate must carry, checked by
// OpenSSL while the chain is verified. An IP literal is sent without SNI and must stand among
// the certificate's addresses. False when OpenSSL cannot take the name.
template <typename Stream>
bool NameServer(boost::asio::ssl::stream<Stream>& tls, const std::string& host);

// The cause of a failed handshake: the verification's verdict when the chain or the name was
// refused ("SSL certificate problem: hostname mismatch"), else OpenSSL's reason.
std::string HandshakeCause(SSL* ssl, const boost::system::error_code& error);

bool IsIpLiteral(const std::string& host);

template <typename Stream>
bool NameServer(boost::asio::ssl::stream<Stream>& tls, const std::string& host) {
  SSL* ssl = tls.native_handle();
  if (IsIpLiteral(host)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  }
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace net
