#include "net/BundleLookup.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"
#include "net/PemCertificates.hpp"

namespace net {
namespace {

struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeName {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};

class Bundle {
 public:
  explicit Bundle(std::string path) : path_(std::move(path)) {}

  // The bundle's certificates whose subject is name, parsed; none on a miss or a failure.
  std::vector<X509*> find(const X509_NAME* name) {
    std::vector<X509*> found;
    if (!read()) {
      return found;
    }
    const std::optional<std::string> wanted = shapeOf(name);
    for (Entry& entry : entries_) {
      if (wanted && entry.shape && *entry.shape != *wanted) {
        continue;  // cannot be equal: not worth parsing
      }
      if (entry.subject == nullptr) {
        const auto* der = reinterpret_cast<const unsigned char*>(entry.subjectDer.data());
        entry.subject.reset(
            d2i_X509_NAME(nullptr, &der, static_cast<long>(entry.subjectDer.size())));
        if (entry.subject == nullptr) {
          fail("not a certificate in the block at line " + std::to_string(entry.pem.line));
          return {};
        }
      }
      if (X509_NAME_cmp(entry.subject.get(), name) != 0) {
        continue;
      }
      if (entry.parsed == nullptr) {
        const auto* der = reinterpret_cast<const unsigned char*>(entry.pem.der.data());
        const long length = static_cast<long>(entry.pem.der.size());
        entry.parsed.reset(entry.pem.trusted ? d2i_X509_AUX(nullptr, &der, length)
                                             : d2i_X509(nullptr, &der, length));
        if (entry.parsed == nullptr) {
          fail("not a certificate in the block at line " + std::to_string(entry.pem.line));
          return {};
        }
      }
      found.push_back(entry.parsed.get());
    }
    return found;
  }

  const std::optional<std::string>& failure() const { return failure_; }

  // What find leaves when memory ran out under it: the bundle counts as unreadable, so the
  // verification fails with that cause instead of an exception unwinding through OpenSSL.
  void outOfMemory() noexcept {
    entries_.clear();
    try {
      failure_ = "cannot read the CA bundle " + path_ + ": out of memory";
    } catch (...) {
      failure_.reset();
    }
  }

 private:
  struct Entry {
    PemCertificate pem;
    std::string subjectDer;
    std::optional<std::string> shape;               // nothing: compared in any case
    std::unique_ptr<X509_NAME, FreeName> subject;   // parsed when the shape matches
    std::unique_ptr<X509, FreeCertificate> parsed;  // parsed when the subject matches
  };

  // The name is encoded into a buffer of ours: OpenSSL's own would be freed through
  // OPENSSL_free, whose expansion holds this file's path (__FILE__), which then depends on how
  // the compiler was started.
  static std::optional<std::string> shapeOf(const X509_NAME* name) {
    const int length = i2d_X509_NAME(name, nullptr);
    if (length < 0) {
      ERR_clear_error();
      return std::nullopt;
    }
    std::string der(static_cast<std::size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_X509_NAME(name, &out) != length) {
      ERR_clear_error();
      return std::nullopt;
    }
    return NameShape(der);
  }

  // Reads the file and finds every certificate's subject, once. A block that is not well
  // formed fails the whole bundle, wherever it stands, as it did when the bundle was loaded
  // whole; of a subject only its outline is looked at until it may be the one looked for.
  bool read() {
    if (read_) {
      return !failure_;
    }
    read_ = true;
    base::FileDescriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
      return fail(std::strerror(errno));
    }
    std::string text;
    if (const int error = base::ReadToEnd(file.get(), text); error != 0) {
      return fail(std::strerror(error));
    }
    base::Result<std::vector<PemCertificate>> blocks = FindPemCertificates(text);
    if (!blocks) {
      return fail(blocks.error().message);
    }
    for (PemCertificate& block : blocks.value()) {
      std::optional<std::string_view> subject = CertificateSubject(block.der);
      if (!subject) {
        return fail("not a certificate in the block at line " + std::to_string(block.line));
      }
      std::string subjectDer(*subject);
      std::optional<std::string> shape = NameShape(subjectDer);
      entries_.push_back(Entry{std::move(block), std::move(subjectDer), std::move(shape), {}, {}});
    }
    if (entries_.empty()) {
      return fail("no certificate or crl found");  // OpenSSL's words for a bundle without any
    }
    return true;
  }

  bool fail(const std::string& cause) {
    ERR_clear_error();
    entries_.clear();
    failure_ = "cannot read the CA bundle " + path_ + ": " + cause;
    return false;
  }

  std::string path_;
  bool read_ = false;
  std::vector<Entry> entries_;
  std::optional<std::string> failure_;
};

void freeBundle(void*, void* bundle, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Bundle*>(bundle);
}

// The store owns its bundle through its extra data, so that the bundle lives exactly as long.
int bundleIndex() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, freeBundle);
  return index;
}

Bundle* bundleOf(X509_STORE* store) {
  const int index = bundleIndex();
  return index < 0 ? nullptr : static_cast<Bundle*>(X509_STORE_get_ex_data(store, index));
}

int getBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* result) {
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  Bundle* bundle = store == nullptr ? nullptr : bundleOf(store);
  if (type != X509_LU_X509 || bundle == nullptr) {
    return 0;
  }
  // OpenSSL calls this from C: nothing may be thrown back into it.
  std::vector<X509*> found;
  try {
    found = bundle->find(name);
  } catch (...) {
    bundle->outOfMemory();
    ERR_clear_error();
    return 0;
  }
  if (found.empty()) {
    return 0;
  }
  // All of them, as the directory's lookup adds every file of a hash: verification then
  // chooses among the certificates of one name.
  for (X509* certificate : found) {
    if (X509_STORE_add_cert(store, certificate) != 1) {
      ERR_clear_error();
      return 0;
    }
  }
  // The caller takes a reference of its own to what result holds and never frees result
  // itself: result only lends the certificate, which the store and the bundle keep.
  if (X509_OBJECT_set1_X509(result, found.front()) != 1) {
    return 0;
  }
  X509_free(found.front());
  return 1;
}

X509_LOOKUP_METHOD* bundleMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("CA bundle read on demand");
    if (made != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(made, getBySubject);
    }
    return made;
  }();
  return method;
}

}  // namespace

bool AddBundleLookup(X509_STORE* store, const std::string& path) {
  const int index = bundleIndex();
  X509_LOOKUP_METHOD* method = bundleMethod();
  if (index < 0 || method == nullptr || bundleOf(store) != nullptr) {
    return false;
  }
  auto bundle = std::make_unique<Bundle>(path);
  if (X509_STORE_set_ex_data(store, index, bundle.get()) != 1) {
    return false;
  }
  static_cast<void>(bundle.release());  // the store's now: it frees it with itself
  return X509_STORE_add_lookup(store, method) != nullptr;
}

bool BundleBroken(X509_STORE* store) noexcept {
  const Bundle* bundle = store == nullptr ? nullptr : bundleOf(store);
  return bundle != nullptr && bundle->failure().has_value();
}

std::optional<std::string> BundleFailure(X509_STORE* store) {
  const Bundle* bundle = store == nullptr ? nullptr : bundleOf(store);
  return bundle == nullptr ? std::nullopt : bundle->failure();
}

}  // namespace net
