/*
 * Picks a CA bundle file and a CA directory independently of each other, from the environment
 * first and fixed paths second, and words the error for when both are missing.
 */
#include "net/TrustStore.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace net {
namespace {

constexpr std::array<std::string_view, 6> kBundles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr std::string_view kDirectory = "/etc/ssl/certs";

bool isFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TrustLocations FindTrustLocations() {
  TrustLocations found;
  // A variable that is set but empty counts as unset.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    // Named by whoever runs the program: used as it is, and a missing file is reported.
    found.file = file;
  } else {
    for (const std::string_view bundle : kBundles) {
      if (isFile(std::string(bundle))) {
        found.file = bundle;
        break;
      }
    }
  }
  const char* named = std::getenv("SSL_CERT_DIR");
  const std::string directory =
      named != nullptr && *named != '\0' ? std::string(named) : std::string(kDirectory);
  // Unlike the file, a directory named in the environment that does not exist is dropped without a
  // report, and the default is not tried in its place.
  if (isDirectory(directory)) {
    found.directory = directory;
  }
  return found;
}

// The text can say SSL_CERT_FILE is not set because a set one makes file non-empty.
std::string NoTrustLocationCause() {
  std::string cause = "no CA certificates found: SSL_CERT_FILE is not set and none of ";
  for (std::size_t i = 0; i < kBundles.size(); ++i) {
    // The first path gets no separator, the last " or ", those between a comma.
    cause += (i == 0 ? "" : i + 1 == kBundles.size() ? " or " : ", ");
    cause += kBundles[i];
  }
  cause += " exists, nor the directory SSL_CERT_DIR or ";
  cause += kDirectory;
  return cause;
}

}  // namespace net
