#include "net/TlsContext.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "net/BundleLookup.hpp"
#include "net/TrustStore.hpp"

namespace net {
namespace {

namespace ssl = boost::asio::ssl;

constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

std::string openSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : "unknown error";
}

// The hashed directory first: there OpenSSL reads only the files of the name it looks for. The
// bundle is read only when the directory has no certificate of that name (net/BundleLookup.hpp).
// Whether the bundle can be opened is known at once, as before; what is wrong inside it, when it
// is first needed.
base::Status trust(SSL_CTX* context) {
  const TrustLocations found = FindTrustLocations();
  if (found.file.empty() && found.directory.empty()) {
    return base::Error{NoTrustLocationCause()};
  }
  if (!found.file.empty()) {
    if (std::FILE* probe = std::fopen(found.file.c_str(), "rb"); probe == nullptr) {
      return base::Error{"cannot read the CA bundle " + found.file + ": " + std::strerror(errno)};
    } else {
      std::fclose(probe);
    }
  }
  if (!found.directory.empty() && SSL_CTX_load_verify_dir(context, found.directory.c_str()) != 1) {
    return base::Error{"cannot use the CA directory " + found.directory + ": " + openSslReason()};
  }
  if (!found.file.empty() && !AddBundleLookup(SSL_CTX_get_cert_store(context), found.file)) {
    return base::Error{"cannot read the CA bundle " + found.file + ": " + openSslReason()};
  }
  return {};
}

// A bundle found broken while an issuer was looked for fails the verification, whatever else
// was found: a broken bundle always failed the request, and still does once it is read.
int refuseAfterBrokenBundle(int verified, X509_STORE_CTX* verification) {
  if (BundleBroken(X509_STORE_CTX_get0_store(verification))) {
    X509_STORE_CTX_set_error(verification, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  return verified;
}

}  // namespace

bool IsIpLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

base::Result<std::unique_ptr<ssl::context>> MakeTlsContext() {
  // A static program must not read the host's openssl.cnf: it may name modules and settings
  // of another OpenSSL. This is the process's first call into OpenSSL, so it decides.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    return base::Error{"cannot initialise OpenSSL: " + openSslReason()};
  }
  std::unique_ptr<ssl::context> context;
  try {
    context = std::make_unique<ssl::context>(ssl::context::tls_client);
  } catch (const boost::system::system_error& failed) {
    // OpenSSL could make no context: no memory, or no algorithms to be had.
    return base::Error{"cannot set up TLS: " + failed.code().message()};
  }
  SSL_CTX* handle = context->native_handle();
  if (base::Status trusted = trust(handle); !trusted) {
    return trusted.error();
  }
  SSL_CTX_set_verify(handle, SSL_VERIFY_PEER, refuseAfterBrokenBundle);
  if (SSL_CTX_set_alpn_protos(handle, kAlpnHttp11, sizeof kAlpnHttp11) != 0) {
    return base::Error{"cannot set up TLS: " + openSslReason()};
  }
  return context;
}

std::string HandshakeCause(SSL* ssl, const boost::system::error_code& error) {
  if (std::optional<std::string> broken =
          BundleFailure(SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)))) {
    return *broken;
  }
  if (const long verdict = SSL_get_verify_result(ssl); verdict != X509_V_OK) {
    return std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verdict);
  }
  return "TLS handshake failed: " + error.message();
}

}  // namespace net
