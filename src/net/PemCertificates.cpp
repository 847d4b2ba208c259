#include "net/PemCertificates.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace net {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::array<std::string_view, 3> kCertificateLabels = {"CERTIFICATE", "X509 CERTIFICATE",
                                                                "TRUSTED CERTIFICATE"};

// Lines are split at '\n' alone, so a file with CRLF ends leaves a '\r' here that would hide the
// closing dashes.
std::string_view withoutTrailingSpace(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// The label of a "-----BEGIN label-----" or "-----END label-----" line, or nothing.
std::optional<std::string_view> labelOf(std::string_view line, std::string_view opening) {
  line = withoutTrailingSpace(line);
  // The size check keeps the two markers from sharing characters, so the subtraction below cannot
  // wrap. "-----BEGIN -----", 16 characters, just passes and gives an empty label, which differs
  // from no label.
  if (!line.starts_with(opening) || !line.ends_with(kDashes) ||
      line.size() < opening.size() + kDashes.size()) {
    return std::nullopt;
  }
  return line.substr(opening.size(), line.size() - opening.size() - kDashes.size());
}

bool isCertificate(std::string_view label) {
  for (const std::string_view known : kCertificateLabels) {
    if (label == known) {
      return true;
    }
  }
  return false;
}

// OpenSSL's own Base64 decoder, the one its PEM reader uses: white space and line ends are
// skipped, anything else outside the alphabet is an error.
std::optional<std::string> decodeBase64(std::string_view body) {
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(EVP_ENCODE_CTX_new(),
                                                                          EVP_ENCODE_CTX_free);
  if (context == nullptr) {
    return std::nullopt;
  }
  EVP_DecodeInit(context.get());
  // Four characters decode to three bytes, and the extra three cover the rounding: 64 characters
  // and a line end are 65, so 65 / 4 * 3 + 3 = 51 bytes are reserved for the 48 that come out.
  std::string out(body.size() / 4 * 3 + 3, '\0');
  int length = 0;
  // Zero is no error here: it says the end of the data was reached, as after padding. Just
  // negative results are refused.
  if (EVP_DecodeUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                       reinterpret_cast<const unsigned char*>(body.data()),
                       static_cast<int>(body.size())) < 0) {
    return std::nullopt;
  }
  int last = 0;
  if (EVP_DecodeFinal(context.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &last) <
      0) {
    return std::nullopt;
  }
  // The buffer was sized by an upper bound; the two calls report what they wrote, and the rest is
  // cut off.
  out.resize(static_cast<std::size_t>(length) + static_cast<std::size_t>(last));
  return out;
}

// One DER element: its tag, its content, and the whole of it from the tag on.
struct Element {
  unsigned char tag = 0;
  std::string_view content;
  std::string_view whole;
};

// Takes the element at the front of der, definite lengths only, as DER has.
std::optional<Element> takeElement(std::string_view& der) {
  if (der.size() < 2) {
    return std::nullopt;
  }
  const auto tag = static_cast<unsigned char>(der[0]);
  std::size_t length = static_cast<unsigned char>(der[1]);
  std::size_t head = 2;
  // With the high bit set, the low seven bits count the length bytes that follow, highest first.
  // The bytes 82 01 0A give bytes = 2, length = 1 * 256 + 10 = 266 and head = 4.
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7f;
    // A count of zero marks the indefinite length, which DER forbids. Four bytes at most keep the
    // shift below within 32 bits.
    if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes) {
      return std::nullopt;
    }
    length = 0;
    for (std::size_t k = 0; k < bytes; ++k) {
      length = length << 8 | static_cast<unsigned char>(der[2 + k]);
    }
    head += bytes;
  }
  // head is within der.size() by the checks above, so subtracting cannot wrap, while head + length
  // could. On each failure der is left as it was.
  if (der.size() - head < length) {
    return std::nullopt;
  }
  Element element{tag, der.substr(head, length), der.substr(0, head + length)};
  der.remove_prefix(head + length);
  return element;
}

// A tag is compared as the whole byte, class and constructed bit included, so a SEQUENCE is 0x30
// and not its bare number 0x10.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kExplicitVersion = 0xa0;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kObjectIdentifier = 0x06;

}  // namespace

// The outer loop looks for a BEGIN line, the inner one runs to the END line of that block. The
// first error ends the search and drops the certificates found so far.
base::Result<std::vector<PemCertificate>> FindPemCertificates(std::string_view text) {
  std::vector<PemCertificate> found;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without '\n' takes all that is left. Without this case npos + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    const std::optional<std::string_view> label = labelOf(line, kBegin);
    if (!label) {
      continue;
    }
    const std::size_t beginLine = lineNumber;
    const std::string_view body = text;
    std::size_t bodyLength = 0;
    std::optional<std::string_view> endLabel;
    bool cutShort = false;  // another block begins before this one ends
    while (!text.empty() && !endLabel && !cutShort) {
      const std::size_t next = text.find('\n');
      const std::string_view bodyLine = text.substr(0, next);
      text.remove_prefix(next == std::string_view::npos ? text.size() : next + 1);
      ++lineNumber;
      endLabel = labelOf(bodyLine, kEnd);
      cutShort = labelOf(bodyLine, kBegin).has_value();
      if (!endLabel) {
        // text now starts at the next line, so its distance from body covers the lines read so far
        // with their line ends. The END line is not counted, which leaves just Base64 for the
        // decoder.
        bodyLength = static_cast<std::size_t>(text.data() - body.data());
      }
    }
    const std::string where = " in the block at line " + std::to_string(beginLine);
    // Text that ran out, a block cut short and an END line with another label all end here. The
    // check comes before the kind of block is looked at, so a private key without its end line
    // fails the bundle too.
    if (!endLabel || *endLabel != *label) {
      return base::Error{"no matching end line" + where};
    }
    if (!isCertificate(*label)) {
      continue;
    }
    std::optional<std::string> der = decodeBase64(body.substr(0, bodyLength));
    if (!der) {
      return base::Error{"bad base64 decode" + where};
    }
    found.push_back(PemCertificate{std::move(*der), *label == "TRUSTED CERTIFICATE", beginLine});
  }
  return found;
}

// Bytes after the outer element are ignored, so the DER of a trusted block, with its settings
// behind the certificate, can be passed as it is.
std::optional<std::string_view> CertificateSubject(std::string_view der) {
  std::optional<Element> certificate = takeElement(der);
  if (!certificate || certificate->tag != kSequence) {
    return std::nullopt;
  }
  std::string_view inside = certificate->content;
  std::optional<Element> signedPart = takeElement(inside);
  if (!signedPart || signedPart->tag != kSequence) {
    return std::nullopt;
  }
  std::string_view fields = signedPart->content;
  std::optional<Element> field = takeElement(fields);
  // A version 1 certificate leaves the version out, so the first field may already be the serial
  // number.
  if (field && field->tag == kExplicitVersion) {
    field = takeElement(fields);
  }
  // The serial number, the signature's algorithm, the issuer, the validity, the subject.
  constexpr std::array<unsigned char, 5> kOutline = {kInteger, kSequence, kSequence, kSequence,
                                                     kSequence};
  // The first round judges the field already taken above; later rounds take their own. After the
  // last one field holds the subject.
  for (std::size_t k = 0; k < kOutline.size(); ++k) {
    if (k > 0) {
      field = takeElement(fields);
    }
    if (!field || field->tag != kOutline[k]) {
      return std::nullopt;
    }
  }
  return field->whole;
}

std::optional<std::string> NameShape(std::string_view der) {
  std::optional<Element> name = takeElement(der);
  if (!name || name->tag != kSequence) {
    return std::nullopt;
  }
  std::string shape;
  std::string_view relativeNames = name->content;
  while (!relativeNames.empty()) {
    std::optional<Element> relativeName = takeElement(relativeNames);
    if (!relativeName || relativeName->tag != kSet) {
      return std::nullopt;
    }
    std::vector<std::string_view> identifiers;
    std::string_view attributes = relativeName->content;
    while (!attributes.empty()) {
      std::optional<Element> attribute = takeElement(attributes);
      std::string_view inside = attribute ? attribute->content : std::string_view();
      std::optional<Element> identifier = takeElement(inside);
      if (!attribute || attribute->tag != kSequence || !identifier ||
          identifier->tag != kObjectIdentifier) {
        return std::nullopt;
      }
      identifiers.push_back(identifier->whole);
    }
    // An empty relative name is no DER, but OpenSSL takes it and drops it: the name compares
    // as equal to the one without it.
    if (identifiers.empty()) {
      continue;
    }
    // The canonical form encodes each relative name as a DER set, whose members are sorted.
    std::sort(identifiers.begin(), identifiers.end());
    // Each identifier begins with its tag, which no set marker is: the shape reads one way only.
    shape += static_cast<char>(kSet);
    for (const std::string_view identifier : identifiers) {
      shape += identifier;
    }
  }
  return shape;
}

}  // namespace net
