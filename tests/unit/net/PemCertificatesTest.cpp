#include "net/PemCertificates.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

// "MIIB" and friends are just Base64 here: the blocks need not hold certificates.
TEST(PemCertificatesTest, FindsTheCertificateBlocksAndPassesOverTheRest) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::size_t>> found;  // DER and BEGIN line
    std::vector<bool> trusted;
    std::string error;  // empty: read
  };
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
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().message;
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
  const std::string subject = element(0x30, element(0x31, std::string(1, '\0')));
  const std::string afterVersion = element(0x02, "\x07") + empty + empty + empty + subject + empty;
  const std::string version = element(0xa0, element(0x02, "\x02"));
  const std::string certificate =
      element(0x30, element(0x30, version + afterVersion) + empty, /*longForm=*/true);
  EXPECT_EQ(CertificateSubject(certificate), subject);
  // Without the version, as in a version 1 certificate.
  EXPECT_EQ(CertificateSubject(element(0x30, element(0x30, afterVersion))), subject);

  EXPECT_EQ(CertificateSubject(""), std::nullopt);
  EXPECT_EQ(CertificateSubject("abc"), std::nullopt);
  EXPECT_EQ(CertificateSubject(certificate.substr(0, certificate.size() - 4)), std::nullopt);
  EXPECT_EQ(CertificateSubject(element(0x30, element(0x30, element(0x02, "\x07") + empty))),
            std::nullopt);
  EXPECT_EQ(CertificateSubject(std::string("\x30\x84\xff\xff\xff\xff", 6)), std::nullopt);
}

}  // namespace
}  // namespace net
