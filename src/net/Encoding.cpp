#include "net/Encoding.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace net {

std::string Base64Encode(std::string_view bytes) {
  // OpenSSL's block encoder: the standard alphabet, "=" padding and no line breaks. It takes an
  // int, so a long input goes in pieces of whole three-byte groups, which need no padding and
  // join without a seam.
  constexpr std::size_t kPiece = std::size_t{3} << 20;
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kPiece) {
    const std::size_t length = std::min(kPiece, bytes.size() - offset);
    // The encoder ends its output with a NUL: the next piece writes over it, and the last
    // piece's lands on the string's own terminator.
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()) + written,
        reinterpret_cast<const unsigned char*>(bytes.data()) + offset, static_cast<int>(length)));
  }
  return out;
}

std::string FormEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Plain char may be signed, and a negative value shifted by 4 would index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Every pair adds at least "=", so out is empty only before the first one.
    if (!out.empty()) {
      out += '&';
    }
    out += FormEncode(key);
    out += '=';
    out += FormEncode(value);
  }
  return out;
}

}  // namespace net
