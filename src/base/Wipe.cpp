#include "base/Wipe.hpp"

#include <cstring>

namespace base {
namespace {

template <typename Text>
void wipeStorage(Text& text) {
  // Within the capacity the resize moves nothing, so it covers what an earlier, longer content
  // left there too.
  text.resize(text.capacity());
  ::explicit_bzero(text.data(), text.size() * sizeof(typename Text::value_type));
  text.clear();
}

}  // namespace

void Wipe(std::string& text) { wipeStorage(text); }
void Wipe(std::u32string& text) { wipeStorage(text); }
void Wipe(char* bytes, std::size_t length) { ::explicit_bzero(bytes, length); }

}  // namespace base
