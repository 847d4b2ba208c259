#pragma once

// Where the host keeps its certificate authorities. A static program has no built-in path that
// fits every distribution, so it looks where each of them puts its bundle.

#include <string>

namespace net {

struct TrustLocations {
  std::string file;       // a PEM bundle; empty when none was found
  std::string directory;  // a directory of hashed certificates; empty when none was found
};

// SSL_CERT_FILE when set, else the first bundle that exists of /etc/ssl/certs/ca-certificates.crt
// (Debian, Ubuntu, Arch, Gentoo), /etc/pki/tls/certs/ca-bundle.crt (Fedora, RHEL 6),
// /etc/ssl/ca-bundle.pem (openSUSE), /etc/pki/tls/cacert.pem (OpenELEC),
// /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem (CentOS, RHEL 7+) and /etc/ssl/cert.pem
// (Alpine); and SSL_CERT_DIR when set, else /etc/ssl/certs, when that is a directory.
TrustLocations FindTrustLocations();

// The cause reported when neither a bundle nor a directory is found.
std::string NoTrustLocationCause();

}  // namespace net
