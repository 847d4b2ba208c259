#include "base/Wipe.hpp"

#include <string.h>

namespace base {

void Wipe(std::string& text) {
  // explicit_bzero is never optimised away, unlike a memset of memory about to be freed.
  explicit_bzero(text.data(), text.capacity());
  text.clear();
}

}  // namespace base
