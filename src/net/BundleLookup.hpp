#pragma once

// The CA bundle as verification's last place to look for an issuer, after the hashed directory:
// read when an issuer is first looked for there, and kept with the TLS context. Of its
// certificates only those whose subject is the name looked for are ever parsed; a bundle of a
// hundred and more authorities costs a scan, not a hundred parses.

#include <openssl/x509_vfy.h>

#include <optional>
#include <string>

namespace net {

// Adds the bundle at path as the store's next lookup. False when OpenSSL cannot take it.
bool AddBundleLookup(X509_STORE* store, const std::string& path);

// Why the store's bundle could not be used, once a lookup has tried to read it ("cannot read
// the CA bundle PATH: cause"), or nothing.
std::optional<std::string> BundleFailure(X509_STORE* store);
// Whether there is such a cause, told without copying it: for OpenSSL's callbacks, into which
// no exception may be thrown.
bool BundleBroken(X509_STORE* store) noexcept;

}  // namespace net
