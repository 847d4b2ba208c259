/*
 * Decompresses a gzip or zlib body held in memory. zlib refills one fixed chunk until the stream
 * ends, and each chunk is counted against the limit before it is appended, so a small input cannot
 * expand without bound.
 */
#include "net/Inflate.hpp"

#include <zlib.h>

#include <array>

namespace net {

base::Result<std::string> Inflate(std::string_view encoded, std::size_t limit) {
  z_stream stream{};
  // 15 window bits, plus 32: a gzip or a zlib header, whichever the data starts with.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) {
    return base::Error{"cannot decode the gzip body: out of memory"};
  }
  // Releases zlib's state on every return below, and is declared only once inflateInit2 has
  // succeeded.
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};

  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  stream.avail_in = static_cast<uInt>(encoded.size());
  std::string decoded;
  std::array<char, 16384> chunk;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    const int code = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - stream.avail_out;
    if (decoded.size() + produced > limit) {
      return base::Error{"the body is larger than " + std::to_string(limit) +
                         " bytes once decoded"};
    }
    decoded.append(chunk.data(), produced);
    if (code == Z_STREAM_END) {
      return decoded;
    }
    // No progress was possible and no input is left, so the end of the stream is missing; empty
    // input ends here on the first round.
    if (code == Z_BUF_ERROR && stream.avail_in == 0) {
      return base::Error{"the gzip body is cut short"};
    }
    if (code != Z_OK && code != Z_BUF_ERROR) {
      return base::Error{std::string("the gzip body is broken: ") +
                         (stream.msg != nullptr ? stream.msg : "invalid data")};
    }
  }
}

}  // namespace net
