#pragma once

// The certificates of a PEM bundle, found without parsing them: each block is decoded from
// Base64 and only the outline of its DER is followed, as far as the subject. Parsing a whole
// certificate costs OpenSSL far more than this, and verification needs only the few whose
// subject names an issuer it looks for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.hpp"

namespace net {

struct PemCertificate {
  std::string der;       // the DER of the block: the certificate, then any trust settings
  bool trusted = false;  // a "TRUSTED CERTIFICATE" block, whose DER carries trust settings
  std::size_t line = 0;  // the line of its BEGIN line, counted from 1
};

// The blocks "CERTIFICATE", "X509 CERTIFICATE" and "TRUSTED CERTIFICATE", in file order; blocks
// of other kinds and text between blocks are passed over, as OpenSSL does. The error describes
// the first block that is not well formed (no end line, bad Base64), with its line.
base::Result<std::vector<PemCertificate>> FindPemCertificates(std::string_view text);

// The subject Name of a DER certificate, its whole encoding, or nothing when the DER does not
// have a certificate's outline up to the subject.
std::optional<std::string_view> CertificateSubject(std::string_view der);

// What of a DER Name its canonical form keeps as it is: the relative names in order, each the
// sorted identifiers of its attributes. Names that OpenSSL compares as equal have equal shapes,
// so only a certificate whose subject has the shape looked for needs its subject parsed.
// Nothing when der is no Name.
std::optional<std::string> NameShape(std::string_view der);

}  // namespace net
