/*
 * Checks how certificates are found in PEM text and how names are read out of their DER.
 * FindPemCertificates gets whole texts and must give the decoded blocks with their line numbers,
 * or one error. CertificateSubject and NameShape get DER put together by element(), so that single
 * tags and lengths can be bent. For the shapes OpenSSL is the measure: encodedName() and
 * openSslEqual() tell which names it takes as equal, and NameShape must agree.
 */
#include "net/PemCertificates.hpp"

#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace net {
namespace {

// "MIIB" and friends are just Base64 here: the blocks need not hold certificates.
TEST(PemCertificatesTest, FindsTheCertificateBlocksAndPassesOverTheRest) {
  // found and trusted run side by side, one entry for each block expected. A row with an error
  // leaves both empty, as they are not looked at then.
  struct Case {
    std::string name;
    std::string text;
    // Lines count from 1 over the whole text: with three blocks of three lines each, the BEGIN
    // lines are 1, 4 and 7.
    std::vector<std::pair<std::string, std::size_t>> found;  // DER and BEGIN line
    std::vector<bool> trusted;
    std::string error;  // empty: read
  };
  // YWJj is "abc". Split over two lines as YW and Jj it must still give "abc", so a group of four
  // characters may run across a line end.
  const Case cases[] = {
      {"one block",
       "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n",
       {{"abc", 1}},
       {false},
       ""},
      {"lines ending in CR LF, text around the blocks",
       "Subject: a root\r\n-----BEGIN CERTIFICATE-----\r\nYW\r\nJj\r\n-----END "
       "CERTIFICATE-----\r\ntrailer\r\n",
       {{"abc", 2}},
       {false},
       ""},
      {"the three certificate labels",
       "-----BEGIN X509 CERTIFICATE-----\nYQ==\n-----END X509 CERTIFICATE-----\n"
       "-----BEGIN TRUSTED CERTIFICATE-----\nYg==\n-----END TRUSTED CERTIFICATE-----\n"
       "-----BEGIN CERTIFICATE-----\nYw==\n-----END CERTIFICATE-----",
       {{"a", 1}, {"b", 4}, {"c", 7}},
       {false, true, false},
       ""},
      {"blocks of other kinds are not decoded",
       "-----BEGIN X509 CRL-----\n!!!!\n-----END X509 CRL-----\n"
       "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n",
       {{"abc", 4}},
       {false},
       ""},
      {"no block at all", "just text\n", {}, {}, ""},
      {"bad Base64 before a good block",
       "-----BEGIN CERTIFICATE-----\nYW*j\n-----END CERTIFICATE-----\n"
       "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n",
       {},
       {},
       "bad base64 decode in the block at line 1"},
      {"no end line",
       "x\n-----BEGIN CERTIFICATE-----\nYWJj\n",
       {},
       {},
       "no matching end line in the block at line 2"},
      {"another label at the end",
       "-----BEGIN CERTIFICATE-----\nYWJj\n-----END X509 CRL-----\n",
       {},
       {},
       "no matching end line in the block at line 1"},
      {"a block begins inside another",
       "-----BEGIN CERTIFICATE-----\nYWJj\n-----BEGIN CERTIFICATE-----\nYWJj\n"
       "-----END CERTIFICATE-----\n",
       {},
       {},
       "no matching end line in the block at line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<PemCertificate>> read = FindPemCertificates(c.text);
    // One bad block fails the whole text, even with a good block after it. The continue keeps
    // value() from being asked of a failed result.
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().message;
    // Must stop the test on a mismatch, since the loop below indexes the result by the expected
    // count.
    ASSERT_EQ(read.value().size(), c.found.size());
    for (std::size_t k = 0; k < c.found.size(); ++k) {
      EXPECT_EQ(read.value()[k].der, c.found[k].first);
      EXPECT_EQ(read.value()[k].line, c.found[k].second);
      EXPECT_EQ(read.value()[k].trusted, c.trusted[k]);
    }
  }
}

// One DER element with a short length, or the long form when longForm.
std::string element(unsigned char tag, const std::string& content, bool longForm = false) {
  // Tag, length, content. The short form has one length byte and holds for contents up to 127
  // bytes, as a set top bit marks the long form. There 0x81 says that one length byte follows,
  // which reaches to 255.
  std::string out(1, static_cast<char>(tag));
  if (longForm) {
    out += static_cast<char>(0x81);
  }
  out += static_cast<char>(content.size());
  out += content;
  return out;
}

// A certificate's outline: SEQUENCE { SEQUENCE { [0] version, serial, algorithm, issuer,
// validity, subject, ... }, ... }.
TEST(PemCertificatesTest, FindsTheSubjectInTheOutline) {
  const std::string empty = element(0x30, "");
  // Differs from the empty sequences around it: a reader that is off by one field would return 30
  // 00 instead of 30 03 31 01 00.
  const std::string subject = element(0x30, element(0x31, std::string(1, '\0')));
  // Serial number, then three empty sequences for algorithm, issuer and validity, then the
  // subject, then one field that follows it.
  const std::string afterVersion = element(0x02, "\x07") + empty + empty + empty + subject + empty;
  // The version is optional and known by its tag 0xa0 alone, so the subject is the sixth field
  // with it and the fifth without.
  const std::string version = element(0xa0, element(0x02, "\x02"));
  const std::string certificate =
      element(0x30, element(0x30, version + afterVersion) + empty, /*longForm=*/true);
  EXPECT_EQ(CertificateSubject(certificate), subject);
  // Without the version, as in a version 1 certificate.
  EXPECT_EQ(CertificateSubject(element(0x30, element(0x30, afterVersion))), subject);

  EXPECT_EQ(CertificateSubject(""), std::nullopt);
  // Read as DER, "abc" is tag 0x61 with length 0x62: 98 bytes announced and one left.
  EXPECT_EQ(CertificateSubject("abc"), std::nullopt);
  // The outer length still says 25 bytes, but only 21 are left after the cut.
  EXPECT_EQ(CertificateSubject(certificate.substr(0, certificate.size() - 4)), std::nullopt);
  // The inner sequence ends after the serial number and one more field, before any subject.
  EXPECT_EQ(CertificateSubject(element(0x30, element(0x30, element(0x02, "\x07") + empty))),
            std::nullopt);
  // 0x84 announces four length bytes, here 4294967295, with nothing behind them. Added to an
  // offset in 32 bits, such a length would wrap around.
  EXPECT_EQ(CertificateSubject(std::string("\x30\x84\xff\xff\xff\xff", 6)), std::nullopt);
}

struct Attribute {
  int nid;
  int type;  // an ASN.1 string type
  std::string value;
  bool sameRelativeName = false;  // joins the relative name before it
};

// A Name as OpenSSL encodes it, and OpenSSL's own comparison of two of them.
std::string encodedName(const std::vector<Attribute>& attributes) {
  X509_NAME* name = X509_NAME_new();
  for (const Attribute& attribute : attributes) {
    // The position -1 appends, so the entries keep the order of the list. The last argument opens
    // a new relative name with 0 and joins the previous one with -1.
    X509_NAME_add_entry_by_NID(name, attribute.nid, attribute.type,
                               reinterpret_cast<const unsigned char*>(attribute.value.data()),
                               static_cast<int>(attribute.value.size()), -1,
                               attribute.sameRelativeName ? -1 : 0);
  }
  // Given a null pointer, i2d_X509_NAME allocates the buffer itself. The bytes are copied into the
  // string before OPENSSL_free gives it back.
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(name, &der);
  std::string encoded(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  X509_NAME_free(name);
  return encoded;
}

bool openSslEqual(const std::string& a, const std::string& b) {
  // d2i_X509_NAME moves the pointer it is given past what it has read, so it gets one of its own
  // for each name.
  const auto* p = reinterpret_cast<const unsigned char*>(a.data());
  const auto* q = reinterpret_cast<const unsigned char*>(b.data());
  X509_NAME* first = d2i_X509_NAME(nullptr, &p, static_cast<long>(a.size()));
  X509_NAME* second = d2i_X509_NAME(nullptr, &q, static_cast<long>(b.size()));
  const bool equal = X509_NAME_cmp(first, second) == 0;
  X509_NAME_free(first);
  X509_NAME_free(second);
  return equal;
}

// Names that OpenSSL takes as equal must have one shape, or the bundle would miss an issuer.
TEST(PemCertificatesTest, NamesThatOpenSslTakesAsEqualHaveOneShape) {
  constexpr int kUtf8 = V_ASN1_UTF8STRING;
  constexpr int kPrintable = V_ASN1_PRINTABLESTRING;
  struct Case {
    std::string name;
    std::vector<Attribute> first;
    std::vector<Attribute> second;
    bool equal;  // as OpenSSL compares them, and so in shape
  };
  // OpenSSL compares text with letters in lower case, outer spaces dropped and inner runs cut to
  // one: "  tEST   root " and "Test Root" both become "test root".
  const Case cases[] = {
      {"the same name",
       {{NID_commonName, kUtf8, "Test Root"}},
       {{NID_commonName, kUtf8, "Test Root"}},
       true},
      {"case, spaces and string type differ",
       {{NID_countryName, kPrintable, "DE"}, {NID_commonName, kUtf8, "Test Root"}},
       {{NID_countryName, kPrintable, "de"}, {NID_commonName, kPrintable, "  tEST   root "}},
       true},
      {"another attribute",
       {{NID_commonName, kUtf8, "Test Root"}},
       {{NID_organizationName, kUtf8, "Test Root"}},
       false},
      {"one attribute more",
       {{NID_organizationName, kUtf8, "Quelm"}, {NID_commonName, kUtf8, "Test Root"}},
       {{NID_organizationName, kUtf8, "Quelm"},
        {NID_organizationalUnitName, kUtf8, "CA"},
        {NID_commonName, kUtf8, "Test Root"}},
       false},
      {"two attributes in one relative name or in two",
       {{NID_organizationName, kUtf8, "Quelm"}, {NID_commonName, kUtf8, "Test Root", true}},
       {{NID_organizationName, kUtf8, "Quelm"}, {NID_commonName, kUtf8, "Test Root"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = encodedName(c.first);
    const std::string second = encodedName(c.second);
    // Holds the table itself against OpenSSL first, so a wrong expectation shows up here and not
    // as a wrong shape.
    ASSERT_EQ(openSslEqual(first, second), c.equal);
    // Two empty optionals compare as equal, so without this a row of equal names could pass with
    // no shape at all.
    ASSERT_TRUE(NameShape(first).has_value());
    EXPECT_EQ(NameShape(first) == NameShape(second), c.equal);
  }
}

TEST(PemCertificatesTest, TheShapeOfARelativeNameIgnoresTheOrderOfItsAttributes) {
  // SET { SEQUENCE { 2.5.4.10, "a" }, SEQUENCE { 2.5.4.3, "b" } } and the other way round.
  const std::string organization =
      element(0x30, element(0x06, "\x55\x04\x0a") + element(0x0c, "a"));
  const std::string common = element(0x30, element(0x06, "\x55\x04\x03") + element(0x0c, "b"));
  const std::string one = element(0x30, element(0x31, organization + common));
  const std::string other = element(0x30, element(0x31, common + organization));
  ASSERT_TRUE(NameShape(one).has_value());
  EXPECT_EQ(NameShape(one), NameShape(other));
  // A name with no parts still has a shape, the empty text, which is not the same as nullopt for a
  // name that cannot be read.
  EXPECT_EQ(NameShape(element(0x30, "")), "");
  // Refused for their structure: first a SEQUENCE where the relative name's SET belongs, then an
  // attribute that holds an INTEGER and no object identifier.
  EXPECT_EQ(NameShape(element(0x30, element(0x30, organization))), std::nullopt);
  EXPECT_EQ(NameShape(element(0x30, element(0x31, element(0x30, element(0x02, "\x01"))))),
            std::nullopt);
}

// An empty relative name is no DER, but OpenSSL reads it and drops it: the name compares as equal
// to the one without it, so the shape must pass over it too.
TEST(PemCertificatesTest, TheShapeLeavesOutAnEmptyRelativeName) {
  const std::string organization =
      element(0x31, element(0x30, element(0x06, "\x55\x04\x0a") + element(0x0c, "a")));
  const std::string common =
      element(0x31, element(0x30, element(0x06, "\x55\x04\x03") + element(0x0c, "b")));
  const std::string plain = element(0x30, organization + common);
  // The empty set stands in the middle, at the front, and twice at the end.
  for (const std::string& withEmpty :
       {element(0x30, organization + element(0x31, "") + common),
        element(0x30, element(0x31, "") + organization + common),
        element(0x30, organization + common + element(0x31, "") + element(0x31, ""))}) {
    // Confirms that OpenSSL does take the two as equal, which is the ground for asking for one
    // shape.
    ASSERT_TRUE(openSslEqual(plain, withEmpty));
    ASSERT_TRUE(NameShape(withEmpty).has_value());
    EXPECT_EQ(NameShape(withEmpty), NameShape(plain));
  }
  // With its one empty part passed over, this name comes down to the empty name, whose shape is
  // the empty text.
  EXPECT_EQ(NameShape(element(0x30, element(0x31, ""))), NameShape(element(0x30, "")));
}

}  // namespace
}  // namespace net
