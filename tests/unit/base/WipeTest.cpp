#include "base/Wipe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace base {
namespace {

// The storage is looked at through the pointer the text had: the text keeps it after the wipe,
// with everything that was ever written there, also beyond a shorter content, zeroed.
template <typename Text>
void expectWiped(Text text, const Text& later) {
  if (!later.empty()) {
    text = later;  // shorter than before: the old tail stays in the storage
  }
  const auto* storage = text.data();
  const std::size_t capacity = text.capacity();
  Wipe(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), storage);
  EXPECT_TRUE(std::all_of(storage, storage + capacity, [](auto c) { return c == 0; }));
}

TEST(WipeTest, ZeroesTheWholeStorage) {
  struct Case {
    const char* name;
    std::string text;
    std::string later;
  };
  const Case cases[] = {
      {"a short text, held inside the object", "pw", ""},
      {"a long text, held apart", std::string(100, 'x'), ""},
      {"a long text replaced by a shorter one", std::string(100, 'x'), "short"},
      {"the empty text", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectWiped(c.text, c.later);
    expectWiped(std::u32string(c.text.begin(), c.text.end()),
                std::u32string(c.later.begin(), c.later.end()));
  }
}

}  // namespace
}  // namespace base
