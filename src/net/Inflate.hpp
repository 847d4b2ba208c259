#pragma once

// Decoding of a gzip or deflate answer body, bounded so that a small body cannot unpack into
// more memory than an answer may take.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Result.hpp"

namespace net {

// The decoded bytes of one gzip member or zlib stream (told apart by their headers). The
// error says the data is broken or cut short, or that it decodes to more than limit bytes.
base::Result<std::string> Inflate(std::string_view encoded, std::size_t limit);

}  // namespace net
