// An answer body that says it is gzip-compressed. Decoding ends in a value or an error, and a
// value never exceeds the limit, however much the data would unpack to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Expect.hpp"
#include "net/Inflate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 1 << 16;
  base::Result<std::string> decoded =
      net::Inflate(std::string_view(reinterpret_cast<const char*>(data), size), kLimit);
  if (decoded) {
    EXPECT(decoded.value().size() <= kLimit);
  } else {
    EXPECT(!decoded.error().message.empty());
  }
  return 0;
}
