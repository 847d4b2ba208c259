#include "net/Url.hpp"

#include <cstdio>
#include <optional>

#include "base/Ascii.hpp"

namespace net {
namespace {

// A URI reference split into its five components; an absent one differs from an empty one.
struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

Reference split(std::string_view text) {
  Reference r;
  // The fragment goes first, so that a "?" or "/" inside it is not taken for a delimiter.
  if (const std::size_t fragment = text.find('#'); fragment != std::string_view::npos) {
    text = text.substr(0, fragment);
  }
  // A scheme is a letter, then letters, digits, "+", "-" or ".", then a colon before any of
  // "/?".
  if (!text.empty() && isAlpha(text[0])) {
    // The scan stops at the first other character, so "a/b:c" has no scheme. "example.com:80" does
    // get one, "example.com", and no authority, which ParseUrl refuses.
    std::size_t i = 1;
    while (i < text.size() && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
      ++i;
    }
    if (i < text.size() && text[i] == ':') {
      r.scheme = base::AsciiLower(text.substr(0, i));
      text.remove_prefix(i + 1);
    }
  }
  if (text.starts_with("//")) {
    const std::size_t end = text.find_first_of("/?", 2);
    // end counts from the start of text, so the two slashes are taken off: in "//h:1/p" it is 5
    // and the authority is the 3 characters "h:1".
    r.authority = std::string(text.substr(2, end == std::string_view::npos ? end : end - 2));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  const std::size_t query = text.find('?');
  r.path = std::string(text.substr(0, query));
  if (query != std::string_view::npos) {
    r.query = std::string(text.substr(query + 1));
  }
  return r;
}

// Dot segments removed as the URI standard's algorithm does.
std::string removeDotSegments(std::string_view in) {
  // Segments move from in to out one at a time. "/a/b/../c" first gives out "/a/b" with "/../c"
  // left; then in becomes "/c", out shrinks to "/a", and the result is "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      // "./" goes; "/./" becomes "/".
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // The last segment goes together with its slash, since in still begins with one. When out is
      // already empty nothing is erased, so ".." cannot climb above the root.
      const std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts after a leading slash, which belongs to its segment. Starting at 0 would
      // take nothing and loop forever.
      const std::size_t next = in.find('/', 1);
      const std::size_t take = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, take));
      in.remove_prefix(take);
    }
  }
  return out;
}

// The path replaces what follows the base's last slash: "/a/b" and "c" give "/a/c". A base with a
// host but no path needs the slash added, or the path would run into the host.
std::string merge(const Reference& base, const std::string& path) {
  if (base.authority && base.path.empty()) {
    return "/" + path;
  }
  const std::size_t last = base.path.rfind('/');
  return (last == std::string::npos ? std::string() : base.path.substr(0, last + 1)) + path;
}

// A query that is present but empty still writes its "?"; an absent one writes nothing.
std::string join(const Reference& r) {
  std::string out;
  if (r.scheme) {
    out += *r.scheme + ":";
  }
  if (r.authority) {
    out += "//" + *r.authority;
  }
  out += r.path;
  if (r.query) {
    out += "?" + *r.query;
  }
  return out;
}

// "%" passes unchanged, so escapes already in the text are not encoded twice. The two UTF-8 bytes
// C3 A9 become "%C3%A9".
std::string encodeUnsafeBytes(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// The characters a registered name may hold: unreserved, sub-delimiters and "%".
bool isHostNameChar(char c) {
  return isAlpha(c) || isDigit(c) ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// The host at the start of an authority without credentials, a bracketed IPv6 literal or a
// name, and what follows it; nothing when the host is malformed or empty.
struct HostAndRest {
  std::string host;
  std::string_view rest;
};
std::optional<HostAndRest> splitHost(std::string_view authority) {
  HostAndRest split;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    split.host = std::string(authority.substr(1, close - 1));
    for (const char c : split.host) {
      if (!(isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
            c == '.')) {
        return std::nullopt;
      }
    }
    split.rest = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    split.host = std::string(authority.substr(0, colon));
    for (const char c : split.host) {
      if (!isHostNameChar(c)) {
        return std::nullopt;
      }
    }
    split.rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (split.host.empty()) {
    return std::nullopt;
  }
  return split;
}

// The port after the host, ":PORT", ":" or nothing (443 for both of the last); false when it
// is malformed or out of range.
bool readPort(std::string_view rest, HttpsUrl& parsed) {
  parsed.port = "443";
  if (rest.empty()) {
    return true;
  }
  if (rest[0] != ':') {
    return false;
  }
  rest.remove_prefix(1);
  if (rest.empty()) {
    return true;
  }
  unsigned long value = 0;
  for (const char c : rest) {
    if (!isDigit(c) || rest.size() > 5) {
      return false;
    }
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > 65535) {
    return false;
  }
  parsed.port = std::to_string(value);
  parsed.portGiven = true;
  return true;
}

}  // namespace

// ParseUrl lets a colon into host from a bracketed literal alone, so a colon is enough to know
// that the brackets must come back.
std::string HttpsUrl::authority() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (portGiven && port != "443") {
    out += ":" + port;
  }
  return out;
}

base::Result<HttpsUrl> ParseUrl(std::string_view url) {
  const base::Error malformed{"malformed URL"};
  const Reference r = split(url);
  if (!r.scheme || !r.authority) {
    return malformed;
  }
  std::string_view authority = *r.authority;
  // Credentials written into a URL are never sent.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  HttpsUrl parsed;
  parsed.scheme = *r.scheme;
  std::optional<HostAndRest> host = splitHost(authority);
  if (!host || !readPort(host->rest, parsed)) {
    return malformed;
  }
  parsed.host = std::move(host->host);
  parsed.target = encodeUnsafeBytes(r.path.empty() ? "/" : r.path);
  if (r.query) {
    parsed.target += '?';
    parsed.target += encodeUnsafeBytes(*r.query);
  }
  return parsed;
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
  const Reference b = split(base);
  const Reference ref = split(reference);
  Reference t;
  if (ref.scheme) {
    t = ref;
    t.path = removeDotSegments(ref.path);
  } else {
    t.scheme = b.scheme;
    if (ref.authority) {
      t.authority = ref.authority;
      t.path = removeDotSegments(ref.path);
      t.query = ref.query;
    } else {
      t.authority = b.authority;
      if (ref.path.empty()) {
        t.path = b.path;
        t.query = ref.query ? ref.query : b.query;
      } else {
        // Merging comes before the dots are removed, since ".." must act on the base's
        // directories: "/a/b" and "../c" merge to "/a/../c" and end as "/c".
        t.path = removeDotSegments(ref.path.starts_with('/') ? ref.path : merge(b, ref.path));
        t.query = ref.query;
      }
    }
  }
  return encodeUnsafeBytes(join(t));
}

}  // namespace net
