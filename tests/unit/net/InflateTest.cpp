/*
 * Compresses texts with zlib itself and checks that Inflate gives them back, or reports the right
 * error when the decoded size passes the limit or the input is cut short or not compressed.
 * Inflate is not told the format, so it has to tell gzip from zlib by the data.
 */
#include "net/Inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace net {
namespace {

// text compressed as a gzip member (windowBits 15 + 16) or a zlib stream (15).
std::string compress(const std::string& text, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is an upper limit on the compressed size, so one deflate call with Z_FINISH can
  // reach Z_STREAM_END; the string is then shortened to the bytes written.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(InflateTest, DecodesWithinTheLimit) {
  const std::string token = R"({"token": "t0k"})";
  const std::string mebibyte(1 << 20, 'x');
  const std::string gzipToken = compress(token, 15 + 16);
  struct Case {
    std::string name;
    std::string encoded;
    std::size_t limit;
    std::string decoded;  // when error is empty
    std::string error;
  };
  // A gzip member ends in an 8-byte trailer, so cutting 6 bytes leaves the compressed data whole
  // but the trailer incomplete, which still counts as cut short. The uncompressed token starts
  // with the bytes 0x7b 0x22, together 31522, which is not a multiple of 31 as a zlib header must
  // be.
  const Case cases[] = {
      {"gzip", gzipToken, 1 << 20, token, ""},
      {"zlib", compress(token, 15), 1 << 20, token, ""},
      {"empty text", compress("", 15 + 16), 1 << 20, "", ""},
      {"exactly the limit", compress(mebibyte, 15 + 16), 1 << 20, mebibyte, ""},
      {"one byte beyond", compress(mebibyte + "x", 15 + 16), 1 << 20, "",
       "the body is larger than 1048576 bytes once decoded"},
      // 64 MiB of zeros in 64 KiB: decoding stops at the limit.
      {"a bomb", compress(std::string(64 << 20, '\0'), 15 + 16), 1 << 20, "",
       "the body is larger than 1048576 bytes once decoded"},
      {"cut short", gzipToken.substr(0, gzipToken.size() - 6), 1 << 20, "",
       "the gzip body is cut short"},
      {"not compressed", token, 1 << 20, "", "the gzip body is broken: incorrect header check"},
      {"nothing", "", 1 << 20, "", "the gzip body is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> decoded = Inflate(c.encoded, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << decoded.error().message;
      EXPECT_EQ(decoded.value(), c.decoded);
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace net
