#pragma once

// libcurl, loaded with dlopen when the first request is made and never linked: every other
// command starts without it and runs on hosts that lack it. Only src/net includes this header.

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "base/Result.hpp"

namespace net {

// The functions of libcurl.so.4 that this program calls, resolved once per process.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  curl_version_info_data* (*version_info)(CURLversion age);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* handle, CURLUPart part, const char* content, unsigned flags);
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart part, char** content, unsigned flags);
  void (*url_cleanup)(CURLU* handle);
  void (*free)(void* pointer);
};

// Loads and initialises libcurl on the first call; later calls give the same outcome. The
// error says why it cannot be used ("cannot load libcurl: libcurl.so.4: cannot open ...").
base::Result<const CurlApi*> LoadCurl();

// One easy handle with typed option setters; cleaned up when it goes.
class CurlEasy {
 public:
  // The error is the reason libcurl gave none.
  static base::Result<CurlEasy> Create(const CurlApi& api);
  CurlEasy(CurlEasy&& other) noexcept : api_(other.api_), handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  CurlEasy& operator=(CurlEasy&&) = delete;
  ~CurlEasy();

  CURLcode set(CURLoption option, long value) const;
  CURLcode set(CURLoption option, const char* value) const;
  CURLcode set(CURLoption option, void* value) const;
  CURLcode set(CURLoption option, curl_slist* value) const;
  CURLcode set(CURLoption option, curl_write_callback value) const;
  CURLcode perform() const { return api_->easy_perform(handle_); }
  long getLong(CURLINFO info) const;
  // Empty when libcurl has no text for it.
  std::string getString(CURLINFO info) const;
  std::string_view describe(CURLcode code) const { return api_->easy_strerror(code); }

 private:
  CurlEasy(const CurlApi& api, CURL* handle) : api_(&api), handle_(handle) {}
  const CurlApi* api_;
  CURL* handle_;
};

// A list of header lines for CURLOPT_HTTPHEADER; freed when it goes.
class CurlHeaders {
 public:
  explicit CurlHeaders(const CurlApi& api) : api_(&api) {}
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;
  ~CurlHeaders() { api_->slist_free_all(list_); }

  // False when libcurl could not copy the line.
  bool append(const std::string& line);
  curl_slist* get() const { return list_; }

 private:
  const CurlApi* api_;
  curl_slist* list_ = nullptr;
};

// A part of an absolute URL as libcurl's URL parser reads it ("host" in lower case as given).
base::Result<std::string> UrlPart(const CurlApi& api, const std::string& url, CURLUPart part);

}  // namespace net
