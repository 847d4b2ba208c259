// The CA bundle as the account check reads it: whatever the file holds, finding its blocks and
// following their DER outline never crashes; where OpenSSL parses a block's certificate, the
// subject found without parsing is the very one OpenSSL parsed; and the bundle's lookup finds
// that certificate by its subject, also when the subject looked for is encoded differently but
// compares as equal (the shape that lets the lookup pass over a certificate must never differ
// between two such names), unless the bundle has said why it cannot be used.
#include <sys/mman.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "base/Result.hpp"
#include "net/BundleLookup.hpp"
#include "net/PemCertificates.hpp"

namespace {

struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeName {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct FreeStore {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct FreeStoreContext {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct FreeObject {
  void operator()(X509_OBJECT* object) const { X509_OBJECT_free(object); }
};
using Certificate = std::unique_ptr<X509, FreeCertificate>;
using Name = std::unique_ptr<X509_NAME, FreeName>;

std::string encodingOf(const X509_NAME* name) {
  unsigned char* bytes = nullptr;
  const int length = i2d_X509_NAME(name, &bytes);
  EXPECT(length >= 0);
  std::string encoded(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return encoded;
}

// The same entries built afresh: encoded by OpenSSL, with each relative name a DER set of its
// attributes in sorted order, and none empty. OpenSSL compares it as equal to the original.
Name rebuilt(const X509_NAME* name) {
  Name copy(X509_NAME_new());
  EXPECT(copy != nullptr);
  int previousSet = -1;
  for (int k = 0; k < X509_NAME_entry_count(name); ++k) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, k);
    const int set = X509_NAME_ENTRY_set(entry);
    // -1 opens a new relative name, 0 joins the previous one.
    EXPECT(X509_NAME_add_entry(copy.get(), entry, -1, set == previousSet ? -1 : 0) == 1 ||
           (ERR_clear_error(), false));
    previousSet = set;
  }
  return copy;
}

// The block's certificate as the bundle lookup itself parses it.
Certificate parsed(const net::PemCertificate& block) {
  const auto* der = reinterpret_cast<const unsigned char*>(block.der.data());
  const long length = static_cast<long>(block.der.size());
  Certificate certificate(block.trusted ? d2i_X509_AUX(nullptr, &der, length)
                                        : d2i_X509(nullptr, &der, length));
  ERR_clear_error();
  return certificate;
}

// The bundle at path, looked up for name through a store of its own as verification does: a
// certificate whose subject compares as equal, or the bundle's reason for finding none.
void expectFound(const std::string& path, const X509_NAME* name) {
  std::unique_ptr<X509_STORE, FreeStore> store(X509_STORE_new());
  EXPECT(store != nullptr && net::AddBundleLookup(store.get(), path));
  std::unique_ptr<X509_STORE_CTX, FreeStoreContext> context(X509_STORE_CTX_new());
  EXPECT(context != nullptr &&
         X509_STORE_CTX_init(context.get(), store.get(), nullptr, nullptr) == 1);
  std::unique_ptr<X509_OBJECT, FreeObject> object(
      X509_STORE_CTX_get_obj_by_subject(context.get(), X509_LU_X509, name));
  ERR_clear_error();
  if (object == nullptr) {
    EXPECT(net::BundleFailure(store.get()).has_value());
    return;
  }
  const X509* found = X509_OBJECT_get0_X509(object.get());
  EXPECT(found != nullptr && X509_NAME_cmp(X509_get_subject_name(found), name) == 0);
}

// The input as a file, the way the lookup reads the bundle: by its path.
std::string asFile(std::string_view text, base::FileDescriptor& file) {
  file = base::FileDescriptor(::memfd_create("bundle", MFD_CLOEXEC));
  EXPECT(file.valid() && base::WriteAll(file.get(), text) == 0);
  return "/proc/self/fd/" + std::to_string(file.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<std::vector<net::PemCertificate>> blocks = net::FindPemCertificates(text);
  if (!blocks) {
    EXPECT(!blocks.error().message.empty());
    return 0;
  }
  base::FileDescriptor file;
  std::optional<std::string> path;
  std::size_t previousLine = 0;
  for (const net::PemCertificate& block : blocks.value()) {
    EXPECT(block.line > previousLine);
    previousLine = block.line;
    const std::optional<std::string_view> subject = net::CertificateSubject(block.der);
    if (subject) {
      EXPECT(subject->data() >= block.der.data() &&
             subject->data() + subject->size() <= block.der.data() + block.der.size());
      static_cast<void>(net::NameShape(*subject));
    }
    const Certificate certificate = parsed(block);
    if (!subject || certificate == nullptr) {
      continue;
    }
    const X509_NAME* name = X509_get_subject_name(certificate.get());
    EXPECT(encodingOf(name) == *subject);
    const Name equal = rebuilt(name);
    EXPECT(X509_NAME_cmp(equal.get(), name) == 0);
    const std::optional<std::string> shape = net::NameShape(*subject);
    const std::optional<std::string> equalShape = net::NameShape(encodingOf(equal.get()));
    EXPECT(!shape || !equalShape || *shape == *equalShape);
    if (!path) {
      path = asFile(text, file);
    }
    expectFound(*path, name);
    expectFound(*path, equal.get());
  }
  return 0;
}
