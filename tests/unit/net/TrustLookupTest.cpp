// Where verification finds the server's issuers: the hashed directory first, then the bundle,
// which is read only when needed. Each case runs a real TLS handshake in memory between a
// server with a test chain and a client with the program's own context.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "net/TlsContext.hpp"
#include "net/TrustStore.hpp"
#include "support/TestDirectory.hpp"

namespace net {
namespace {

// The deleters let Key and Certificate free OpenSSL's objects when they go out of scope, which
// also covers a test that an assertion ends early.
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Certificate = std::unique_ptr<X509, FreeCertificate>;

struct Issued {
  Key key;
  Certificate certificate;
};

// Returns nothing because ASSERT_NE leaves the function with a bare return, which needs a void
// function. The issuer goes into the context beside the certificate, for extensions that are
// derived from it; for a self-signed certificate the two are the same.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr);
  // X509_add_ext stores a copy, appended because of the -1, so the extension made here still has
  // to be freed.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for name, signed by issuer (itself when there is none).
Issued issue(const std::string& name, const Issued* issuer, bool authority) {
  Issued made{Key(EVP_EC_gen("P-256")), Certificate(X509_new())};
  X509* certificate = made.certificate.get();
  // The field counts from 0, so 2 means version 3, the version that has extensions.
  X509_set_version(certificate, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // A root names itself as issuer; otherwise the issuer name is the signer's subject, the link by
  // which verification finds the signer.
  X509* signer = issuer != nullptr ? issuer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  X509_set_pubkey(certificate, made.key.get());
  addExtension(certificate, signer, NID_basic_constraints,
               authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (authority) {
    addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last, since the signature covers the names, the key, the dates and the
  // extensions set above; a later change would make it invalid.
  X509_sign(certificate, issuer != nullptr ? issuer->key.get() : made.key.get(), EVP_sha256());
  return made;
}

std::string pem(X509* certificate, bool trustedForm = false) {
  BIO* out = BIO_new(BIO_s_mem());
  trustedForm ? PEM_write_bio_X509_AUX(out, certificate) : PEM_write_bio_X509(out, certificate);
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied out before BIO_free.
  const long length = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(out);
  return text;
}

std::string hashName(X509* certificate) {
  char name[32];
  // OpenSSL looks up a hashed directory by file name: the subject's hash in eight hex digits, a
  // dot and a counter from 0 for subjects that share a hash. These 10 characters and the NUL fit
  // in the 32 bytes.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
  return name;
}

// The outcome of a handshake with a server that presents leaf and the chain: "verified", or
// the cause the program reports.
std::string handshake(const Issued& leaf, const std::vector<X509*>& chain) {
  // The context is built anew on each call, after the caller has set SSL_CERT_FILE and
  // SSL_CERT_DIR. A failure here is returned as the outcome, with no handshake tried.
  base::Result<std::unique_ptr<boost::asio::ssl::context>> client = MakeTlsContext();
  if (!client) {
    return client.error().message;
  }
  SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(serverContext, leaf.certificate.get());
  SSL_CTX_use_PrivateKey(serverContext, leaf.key.get());
  for (X509* certificate : chain) {
    // add1 takes a reference of its own, so the certificates stay the caller's. To the client they
    // are untrusted links that may help to build the chain.
    SSL_CTX_add1_chain_cert(serverContext, certificate);
  }
  SSL* server = SSL_new(serverContext);
  SSL* ssl = SSL_new(client.value()->native_handle());
  BIO* clientEnd = nullptr;
  BIO* serverEnd = nullptr;
  // What is written to one end is read from the other, so no socket is needed; size 0 asks for the
  // default buffers.
  BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
  // Each SSL takes over its end, given as both reader and writer, and SSL_free releases it.
  SSL_set_bio(ssl, clientEnd, clientEnd);
  SSL_set_bio(server, serverEnd, serverEnd);
  SSL_set_connect_state(ssl);
  SSL_set_accept_state(server);
  int clientDone = 0;
  // The client moves first because it opens the handshake; while it waits for the server it
  // reports SSL_ERROR_WANT_READ, and another error ends the loop. With TLS 1.3 the first round
  // brings the client's hello to the server and the server's certificate back, and the second lets
  // the client verify it and finish. The bound of 20 keeps a stalled handshake from looping
  // forever.
  for (int round = 0; round < 20 && clientDone != 1; ++round) {
    clientDone = SSL_do_handshake(ssl);
    if (clientDone != 1 && SSL_get_error(ssl, clientDone) != SSL_ERROR_WANT_READ) {
      break;
    }
    SSL_do_handshake(server);
  }
  const std::string outcome =
      clientDone == 1
          ? "verified"
          : HandshakeCause(
                ssl, boost::asio::error::make_error_code(boost::asio::error::connection_aborted));
  // OpenSSL's error queue belongs to the thread, and SSL_get_error looks at it, so an entry left
  // here could spoil the next handshake.
  ERR_clear_error();
  SSL_free(ssl);
  SSL_free(server);
  SSL_CTX_free(serverContext);
  return outcome;
}

// Builds a fresh chain of root, intermediate and leaf for each test. Members are initialised in
// the order of their declaration, so root_ has to stand before intermediate_, which it signs, and
// intermediate_ before leaf_. directory_ holds the bundle file, which tests with several cases
// overwrite from case to case.
class TrustLookupTest : public ::testing::Test {
 protected:
  TrustLookupTest()
      : root_(issue("Test Root", nullptr, true)),
        intermediate_(issue("Test Intermediate", &root_, true)),
        leaf_(issue("api.quelm.example", &intermediate_, false)),
        direct_(issue("direct.quelm.example", &root_, false)),
        other_(issue("Another Root", nullptr, true)) {}

  const support::TestDirectory directory_;
  Issued root_;
  Issued intermediate_;
  Issued leaf_;
  Issued direct_;  // signed by the root itself
  Issued other_;   // a root that signs nothing here
};

const std::string kUnknownIssuer =
    "SSL certificate problem: unable to get local issuer certificate";
// The * is outside the Base64 alphabet, so decoding this block fails.
const std::string kBadBlock = "-----BEGIN CERTIFICATE-----\nMIIB*AAA\n-----END CERTIFICATE-----\n";

TEST_F(TrustLookupTest, FindsIssuersInTheDirectoryFirstThenInTheBundle) {
  // The values are bits, so kBoth is kDirectory | kBundle (1 | 2 = 3) and the code below asks with
  // &.
  enum Place { kNowhere = 0, kDirectory = 1, kBundle = 2, kBoth = 3 };
  struct Case {
    std::string name;
    Place root;
    Place intermediate;         // kNowhere: the server sends it
    std::string bundleBefore;   // text in the bundle before its certificates
    bool directSigned = false;  // the server's certificate is signed by the root itself
    bool trustedForm = false;   // the bundle's certificates as TRUSTED CERTIFICATE blocks
    std::string outcome;
  };
  const std::string bundle = directory_ / "bundle.pem";
  // OpenSSL looks for an issuer among the trusted certificates before it turns to those the server
  // sent. That is why a corrupt bundle matters although the root is in the directory: the leaf's
  // issuer, the intermediate, is not there, so the bundle is read next. With directSigned the
  // issuer is the root itself, the directory has it, and the bundle stays unread.
  const Case cases[] = {
      {"root only in the directory", kDirectory, kNowhere, "", false, false, "verified"},
      {"root only in the bundle", kBundle, kNowhere, "", false, false, "verified"},
      {"root in both", kBoth, kNowhere, "", false, false, "verified"},
      {"root in neither", kNowhere, kNowhere, "", false, false, kUnknownIssuer},
      {"intermediate in the bundle, root in the directory", kDirectory, kBundle, "", false, false,
       "verified"},
      {"intermediate and root in the bundle", kBundle, kBundle, "", false, false, "verified"},
      {"root in the bundle in OpenSSL's trusted form", kBundle, kNowhere, "", false, true,
       "verified"},
      {"a block of another kind before the root", kBundle, kNowhere,
       "-----BEGIN X509 CRL-----\nnot read\n-----END X509 CRL-----\n", false, false, "verified"},
      {"a corrupt block before the root", kBundle, kNowhere, kBadBlock, false, false,
       "cannot read the CA bundle " + bundle + ": bad base64 decode in the block at line 1"},
      {"a corrupt bundle that the search needs", kDirectory, kNowhere, kBadBlock, false, false,
       "cannot read the CA bundle " + bundle + ": bad base64 decode in the block at line 1"},
      {"a corrupt bundle that the search never needs", kDirectory, kNowhere, kBadBlock, true, false,
       "verified"},
      {"a bundle without a certificate", kNowhere, kNowhere, "no certificates here\n", false, false,
       "cannot read the CA bundle " + bundle + ": no certificate or crl found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const support::TestDirectory hashed;
    std::string bundleText = c.bundleBefore;
    if (c.root & kDirectory) {
      hashed.write(hashName(root_.certificate.get()), pem(root_.certificate.get()));
    }
    if (c.intermediate & kDirectory) {
      hashed.write(hashName(intermediate_.certificate.get()), pem(intermediate_.certificate.get()));
    }
    // A certificate unrelated to the chain keeps the bundle readable, so that a failed search ends
    // in kUnknownIssuer and not in a bundle error. For "root in neither" the empty bundleBefore
    // makes the condition true; the case without a certificate places nothing and has text, so it
    // gets none.
    if (c.root != kNowhere || c.intermediate != kNowhere || c.bundleBefore.empty()) {
      bundleText += pem(other_.certificate.get(), c.trustedForm);  // never the one looked for
    }
    if (c.intermediate & kBundle) {
      bundleText += pem(intermediate_.certificate.get(), c.trustedForm);
    }
    if (c.root & kBundle) {
      bundleText += pem(root_.certificate.get(), c.trustedForm);
    }
    if (c.name == "a bundle without a certificate") {
      bundleText = c.bundleBefore;
    }
    directory_.write("bundle.pem", bundleText);
    // Both are named variables so that they live past the handshake; temporaries would be
    // destroyed at the end of their own line.
    const support::ScopedEnvironment file("SSL_CERT_FILE", bundle.c_str());
    const support::ScopedEnvironment dir("SSL_CERT_DIR", hashed.path().c_str());
    std::vector<X509*> chain;
    // The server leaves the intermediate out when the case puts it in the bundle, so that
    // verification has to find it there, and when the root signed the server's certificate
    // directly.
    if (c.intermediate == kNowhere && !c.directSigned) {
      chain.push_back(intermediate_.certificate.get());
    }
    EXPECT_EQ(handshake(c.directSigned ? direct_ : leaf_, chain), c.outcome);
  }
}

// The issuer named as OpenSSL compares names, not byte for byte: another case, other spaces and
// another string type than the root's subject still name the root.
TEST_F(TrustLookupTest, AnIssuerIsFoundByTheNameAsOpenSslComparesIt) {
  Issued leaf = issue("odd.quelm.example", &root_, false);
  X509_NAME* issuer = X509_NAME_new();
  const std::string spelled = "  tEST   ROOT ";
  X509_NAME_add_entry_by_NID(issuer, NID_commonName, V_ASN1_PRINTABLESTRING,
                             reinterpret_cast<const unsigned char*>(spelled.data()),
                             static_cast<int>(spelled.size()), -1, 0);
  // The name is copied, so the caller's can be freed. issue has already signed the certificate
  // with the root's exact name in it; changing the issuer breaks that signature, so it is signed
  // again with the root's key.
  X509_set_issuer_name(leaf.certificate.get(), issuer);
  X509_NAME_free(issuer);
  X509_sign(leaf.certificate.get(), root_.key.get(), EVP_sha256());
  for (const bool inDirectory : {true, false}) {
    SCOPED_TRACE(inDirectory ? "root in the directory" : "root in the bundle");
    const support::TestDirectory hashed;
    if (inDirectory) {
      // The hash is computed from the name's canonical form, so the odd spelling leads to the same
      // file name as the root's subject.
      hashed.write(hashName(root_.certificate.get()), pem(root_.certificate.get()));
      directory_.write("bundle.pem", pem(other_.certificate.get()));
    } else {
      directory_.write("bundle.pem", pem(other_.certificate.get()) + pem(root_.certificate.get()));
    }
    const support::ScopedEnvironment file("SSL_CERT_FILE", (directory_ / "bundle.pem").c_str());
    const support::ScopedEnvironment dir("SSL_CERT_DIR", hashed.path().c_str());
    EXPECT_EQ(handshake(leaf, {}), "verified");
  }
}

// A certificate for name with the key given, signed by signer (itself when there is none),
// valid from `from` to `until` seconds from now.
Certificate issueWithKey(const std::string& name, EVP_PKEY* key, const Issued* signer,
                         bool authority, long from = -3600, long until = 3600) {
  Certificate made(X509_new());
  X509* certificate = made.get();
  X509_set_version(certificate, 2);
  static long serial = 1000;
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  // Both offsets may be negative: -7200 and -3600 give a certificate that expired an hour ago.
  X509_gmtime_adj(X509_getm_notBefore(certificate), from);
  X509_gmtime_adj(X509_getm_notAfter(certificate), until);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509* issuer = signer != nullptr ? signer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
  // The key stays the caller's, so several certificates can carry the same one.
  X509_set_pubkey(certificate, key);
  addExtension(certificate, issuer, NID_basic_constraints,
               authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (authority) {
    addExtension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  X509_sign(certificate, signer != nullptr ? signer->key.get() : key, EVP_sha256());
  return made;
}

// What OpenSSL's own verification makes of the chain with the whole bundle loaded into a store
// at once, as a server's certificate is checked: "verified", or the cause in the program's
// words.
std::string verifiedWithWholeBundle(const std::string& bundle, X509* leaf,
                                    const std::vector<X509*>& chain) {
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // The stack holds bare pointers without references, so it is freed below with sk_X509_free,
  // which leaves the certificates alone; sk_X509_pop_free would release the caller's.
  for (X509* certificate : chain) sk_X509_push(untrusted, certificate);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  // Stays in place when a set-up step fails, which then shows as a mismatch with the handshake's
  // outcome.
  std::string outcome = "cannot load the bundle";
  // The steps have to run in this order: the context is set up on the loaded store, and the
  // ssl_server settings, which check the leaf for use by a server, then apply to that context.
  if (X509_STORE_load_file(store, bundle.c_str()) == 1 &&
      X509_STORE_CTX_init(context, store, leaf, untrusted) == 1 &&
      X509_STORE_CTX_set_default(context, "ssl_server") == 1) {
    outcome = X509_verify_cert(context) == 1
                  ? "verified"
                  : std::string("SSL certificate problem: ") +
                        X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
  }
  X509_STORE_CTX_free(context);
  sk_X509_free(untrusted);
  X509_STORE_free(store);
  ERR_clear_error();
  return outcome;
}

// Certificates of one subject side by side in the bundle, and issuers signed by more than one
// root: verification chooses among them as it does with the whole bundle in the store.
TEST_F(TrustLookupTest, ChoosesAmongCertificatesOfOneNameAsTheWholeBundleDoes) {
  // A second key under the root's name: the name matches the intermediate's issuer, but the
  // intermediate's signature does not verify with this key.
  Key decoyKey(EVP_EC_gen("P-256"));
  Certificate decoyRoot = issueWithKey("Test Root", decoyKey.get(), nullptr, true);
  // Same name and key as the root, so the intermediate's signature verifies, but its validity is
  // over.
  Certificate expiredRoot = issueWithKey("Test Root", root_.key.get(), nullptr, true, -7200, -3600);
  Certificate expiredDecoy = issueWithKey("Test Root", decoyKey.get(), nullptr, true, -7200, -3600);
  // The intermediate's key, certified by another root as well.
  Certificate crossSigned =
      issueWithKey("Test Intermediate", intermediate_.key.get(), &other_, true);
  Certificate crossExpired =
      issueWithKey("Test Intermediate", intermediate_.key.get(), &other_, true, -7200, -3600);
  X509* root = root_.certificate.get();
  X509* other = other_.certificate.get();
  X509* intermediate = intermediate_.certificate.get();
  struct Case {
    std::string name;
    std::vector<X509*> bundle;
    std::vector<X509*> sent;  // besides the server's own certificate
  };
  // The order in the bundle is part of the case, since it can decide which of two matching
  // certificates is tried first. No outcome is listed: the expected one is computed by
  // verifiedWithWholeBundle from the same file.
  const Case cases[] = {
      {"another key's root of the name before the root", {decoyRoot.get(), root}, {intermediate}},
      {"another key's root of the name after the root", {root, decoyRoot.get()}, {intermediate}},
      {"an expired twin before the valid root", {expiredRoot.get(), root}, {intermediate}},
      {"an expired twin after the valid root", {root, expiredRoot.get()}, {intermediate}},
      {"only an expired twin", {expiredRoot.get()}, {intermediate}},
      {"an expired decoy and the root",
       {expiredDecoy.get(), decoyRoot.get(), root},
       {intermediate}},
      {"the intermediate cross-signed by a root of the bundle",
       {other, crossSigned.get()},
       {intermediate}},
      {"cross-signed intermediate and root both in the bundle",
       {crossSigned.get(), other, intermediate, root},
       {}},
      {"an expired cross-signature beside the root",
       {crossExpired.get(), other, root},
       {intermediate}},
      {"an expired cross-signature, the root's issuer missing", {crossExpired.get(), other}, {}},
  };
  const support::TestDirectory hashed;  // empty: every issuer comes from the bundle
  const std::string bundle = directory_ / "bundle.pem";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (X509* certificate : c.bundle) text += pem(certificate);
    directory_.write("bundle.pem", text);
    const support::ScopedEnvironment file("SSL_CERT_FILE", bundle.c_str());
    const support::ScopedEnvironment dir("SSL_CERT_DIR", hashed.path().c_str());
    EXPECT_EQ(handshake(leaf_, c.sent),
              verifiedWithWholeBundle(bundle, leaf_.certificate.get(), c.sent));
  }
}

TEST_F(TrustLookupTest, TheNamedBundleAndDirectoryAreUsedAsBefore) {
  const support::TestDirectory hashed;
  // The root is in this directory and the server sends the intermediate, so the failures in the
  // blocks that use the directory come from the bundle.
  hashed.write(hashName(root_.certificate.get()), pem(root_.certificate.get()));
  const std::vector<X509*> chain = {intermediate_.certificate.get()};
  {
    // A named bundle that is missing fails at once, before any connection.
    const support::ScopedEnvironment file("SSL_CERT_FILE", (directory_ / "missing.pem").c_str());
    const support::ScopedEnvironment dir("SSL_CERT_DIR", hashed.path().c_str());
    EXPECT_EQ(handshake(leaf_, chain), "cannot read the CA bundle " + (directory_ / "missing.pem") +
                                           ": No such file or directory");
  }
  {
    // A named directory that does not exist is not used; the bundle still is.
    directory_.write("bundle.pem", pem(root_.certificate.get()));
    const support::ScopedEnvironment file("SSL_CERT_FILE", (directory_ / "bundle.pem").c_str());
    const support::ScopedEnvironment dir("SSL_CERT_DIR", (directory_ / "missing").c_str());
    EXPECT_EQ(FindTrustLocations().directory, "");
    EXPECT_EQ(handshake(leaf_, chain), "verified");
  }
  {
    // An unreadable named bundle.
    directory_.write("locked.pem", pem(root_.certificate.get()), 0);
    const support::ScopedEnvironment file("SSL_CERT_FILE", (directory_ / "locked.pem").c_str());
    const support::ScopedEnvironment dir("SSL_CERT_DIR", hashed.path().c_str());
    // Root may open a file whatever its mode, so the refusal cannot be checked when the tests run
    // as root.
    if (::geteuid() != 0) {
      EXPECT_EQ(handshake(leaf_, chain),
                "cannot read the CA bundle " + (directory_ / "locked.pem") + ": Permission denied");
    }
  }
}

TEST_F(TrustLookupTest, NoBundleAndNoDirectoryIsReportedAsBefore) {
  support::ChildResult result = support::RunInPrivateMounts([&] {
    // An empty tmpfs over both directories hides the machine's own certificates; the standard
    // places named in the message below lie beneath them. mkdir may fail because the directory
    // exists, so the mount alone decides. Its failure is returned as text, which then differs from
    // the expected message.
    for (const char* place : {"/etc/ssl", "/etc/pki"}) {
      ::mkdir(place, 0755);
      if (::mount("tmpfs", place, "tmpfs", 0, nullptr) != 0) {
        return std::string("cannot hide ") + place;
      }
    }
    const support::ScopedEnvironment file("SSL_CERT_FILE", nullptr);
    const support::ScopedEnvironment dir("SSL_CERT_DIR", nullptr);
    return handshake(leaf_, {intermediate_.certificate.get()});
  });
  if (result.skipped) {
    GTEST_SKIP() << "no mount namespace";
  }
  EXPECT_EQ(result.text,
            "no CA certificates found: SSL_CERT_FILE is not set and none of "
            "/etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt, "
            "/etc/ssl/ca-bundle.pem, /etc/pki/tls/cacert.pem, "
            "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem or /etc/ssl/cert.pem exists, nor "
            "the directory SSL_CERT_DIR or /etc/ssl/certs");
}

}  // namespace
}  // namespace net
