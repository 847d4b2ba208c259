/*
 * Loads libcurl while the program runs and calls it only through a table of function pointers, so
 * nothing here links against it. The first load fills the table, checks that it is complete and
 * initialises the library; its outcome, good or bad, is kept for later callers. Transfer handles
 * and URL parsing take that table as an argument, so loading has to succeed before either can be
 * used.
 */
#include "net/Curl.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>

namespace net {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// Notes only the first name not found, so a run of lookups needs a single check at its end.
template <typename Function>
bool resolve(void* library, const char* name, Function& function, std::string& missing) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    if (missing.empty()) {
      missing = name;
    }
    return false;
  }
  // Nothing verifies the signature: the type of the table's field must match libcurl's own
  // declaration.
  function = reinterpret_cast<Function>(symbol);
  return true;
}

// libcurl's TLS start-up writes the session secrets of every connection to the file that
// SSLKEYLOGFILE names, and with them anyone holding a capture could read the credentials.
// The variable is hidden from it for that moment and put back for the programs run later.
class KeyLogHidden {
 public:
  // Changes the environment of the whole process, so no other thread may be using it meanwhile.
  KeyLogHidden() {
    if (const char* value = std::getenv(kVariable)) {
      // Copied before the variable is removed, as the pointer from getenv need not outlast that.
      saved_ = value;
      unsetenv(kVariable);
    }
  }
  KeyLogHidden(const KeyLogHidden&) = delete;
  KeyLogHidden& operator=(const KeyLogHidden&) = delete;
  ~KeyLogHidden() {
    // A variable that was set but empty is put back empty; one that was not set stays unset.
    if (saved_) {
      setenv(kVariable, saved_->c_str(), 1);
    }
  }

 private:
  static constexpr const char* kVariable = "SSLKEYLOGFILE";
  std::optional<std::string> saved_;
};

base::Result<const CurlApi*> load() {
  // RTLD_LOCAL keeps libcurl's symbols to this lookup. The library stays loaded until the
  // process ends: its global state must outlive every handle.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return base::Error{std::string("cannot load libcurl: ") + (reason ? reason : kLibrary)};
  }
  // Static, because callers keep the pointer returned below.
  static CurlApi api{};
  std::string missing;
  resolve(library, "curl_global_init", api.global_init, missing);
  resolve(library, "curl_version_info", api.version_info, missing);
  resolve(library, "curl_easy_init", api.easy_init, missing);
  resolve(library, "curl_easy_setopt", api.easy_setopt, missing);
  resolve(library, "curl_easy_perform", api.easy_perform, missing);
  resolve(library, "curl_easy_getinfo", api.easy_getinfo, missing);
  resolve(library, "curl_easy_cleanup", api.easy_cleanup, missing);
  resolve(library, "curl_easy_strerror", api.easy_strerror, missing);
  resolve(library, "curl_slist_append", api.slist_append, missing);
  resolve(library, "curl_slist_free_all", api.slist_free_all, missing);
  resolve(library, "curl_url", api.url, missing);
  resolve(library, "curl_url_set", api.url_set, missing);
  resolve(library, "curl_url_get", api.url_get, missing);
  resolve(library, "curl_url_cleanup", api.url_cleanup, missing);
  resolve(library, "curl_free", api.free, missing);
  // Must come before the first call through the table, where a name not found has left a null
  // pointer. A library older than 7.62 is reported by "curl_url", the first of the URL functions
  // it lacks.
  if (!missing.empty()) {
    return base::Error{std::string("cannot use libcurl: ") + kLibrary + " has no " + missing +
                       " (libcurl 7.62 or later is needed)"};
  }
  // Lives until the function returns, so it covers the initialisation and its error path.
  const KeyLogHidden hidden;
  if (CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return base::Error{std::string("cannot initialise libcurl: ") + api.easy_strerror(code)};
  }
  return &api;
}

}  // namespace

// The static is initialised once, even with several threads calling; a failed load is not tried
// again.
base::Result<const CurlApi*> LoadCurl() {
  static const base::Result<const CurlApi*> loaded = load();
  return loaded;
}

base::Result<CurlEasy> CurlEasy::Create(const CurlApi& api) {
  CURL* handle = api.easy_init();
  if (handle == nullptr) {
    return base::Error{"libcurl could not make a handle"};
  }
  return CurlEasy(api, handle);
}

CurlEasy::~CurlEasy() {
  if (handle_ != nullptr) {
    api_->easy_cleanup(handle_);
  }
}

// curl_easy_setopt is variadic and converts nothing, so each overload fixes the exact type that
// libcurl will read for the option.
CURLcode CurlEasy::set(CURLoption option, long value) const {
  return api_->easy_setopt(handle_, option, value);
}
CURLcode CurlEasy::set(CURLoption option, const char* value) const {
  return api_->easy_setopt(handle_, option, value);
}
CURLcode CurlEasy::set(CURLoption option, void* value) const {
  return api_->easy_setopt(handle_, option, value);
}
// libcurl keeps the pointer and does not copy the list, which must outlive the transfers that use
// it.
CURLcode CurlEasy::set(CURLoption option, curl_slist* value) const {
  return api_->easy_setopt(handle_, option, value);
}
CURLcode CurlEasy::set(CURLoption option, curl_write_callback value) const {
  return api_->easy_setopt(handle_, option, value);
}

// The info asked for must be one of type long, as libcurl writes through the pointer. A failure
// cannot be told from a real 0.
long CurlEasy::getLong(CURLINFO info) const {
  long value = 0;
  if (api_->easy_getinfo(handle_, info, &value) != CURLE_OK) {
    return 0;
  }
  return value;
}

// The text belongs to the handle, so it is returned as a copy; no value and a failure both give an
// empty string.
std::string CurlEasy::getString(CURLINFO info) const {
  char* value = nullptr;
  if (api_->easy_getinfo(handle_, info, &value) != CURLE_OK || value == nullptr) {
    return {};
  }
  return value;
}

// On failure the old list is still whole and stays in list_, so nothing already added is lost.
bool CurlHeaders::append(const std::string& line) {
  curl_slist* grown = api_->slist_append(list_, line.c_str());
  if (grown == nullptr) {
    return false;
  }
  list_ = grown;
  return true;
}

base::Result<std::string> UrlPart(const CurlApi& api, const std::string& url, CURLUPart part) {
  CURLU* handle = api.url();
  if (handle == nullptr) {
    return base::Error{"out of memory"};
  }
  // Frees the URL handle on every return below.
  struct Release {
    const CurlApi& api;
    CURLU* handle;
    ~Release() { api.url_cleanup(handle); }
  } release{api, handle};
  if (api.url_set(handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return base::Error{"malformed URL"};
  }
  char* content = nullptr;
  // With no flags given, a part the URL does not contain is an error too: asking for the port of a
  // URL that names none ends here.
  if (api.url_get(handle, part, &content, 0) != CURLUE_OK || content == nullptr) {
    return base::Error{"malformed URL"};
  }
  std::string text = content;
  // libcurl allocated the text, so its own function must free it, once the copy is made.
  api.free(content);
  return text;
}

}  // namespace net
