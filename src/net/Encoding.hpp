#pragma once

// The two encodings of an HTTP request that carries credentials: Base64 for the Basic
// credentials and the form encoding of a URL query. Pure functions over bytes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Base64 with the standard alphabet and "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);

// Letters, digits and "-_.~" as they are, a blank as "+", every other byte as "%XX".
std::string FormEncode(std::string_view bytes);

// The pairs sorted by key (pairs of one key keep their order), each side form-encoded,
// joined by "&": "account=a+b&x=1".
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace net
