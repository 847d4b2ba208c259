#include "cli/Suggestions.hpp"

#include <gtest/gtest.h>

#include "support/TestTree.hpp"

namespace cli {
namespace {

TEST(SuggestionsTest, EditDistance) {
  struct Case {
    std::string a, b;
    std::size_t expected;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"check", "check", 0},
      {"CHECK", "check", 0},
      {"chek", "check", 1},
      {"hlep", "help", 2},
      {"config-mirror", "config:mirror", 1},
      {"kitten", "sitting", 3},
      // Bytes, not characters: 检 and 查 share their first byte of three.
      {"检", "查", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(EditDistance(c.a, c.b), c.expected);
    EXPECT_EQ(EditDistance(c.b, c.a), c.expected);
  }
}

TEST(SuggestionsTest, SuggestionsFor) {
  std::unique_ptr<Command> root = testing::newTree();
  struct Case {
    std::string typed;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // By prefix, in the order the children were added, not sorted.
      {"b", {"build", "bundle"}},
      {"BU", {"build", "bundle"}},
      {"bulid", {"build"}},
      {"deploy-prod", {"deploy:prod"}},
      {"rem", {"remote"}},
      {"remotes", {"remote"}},
      // Hidden commands and the help command are never suggested.
      {"secret", {}},
      {"hepl", {}},
      {"help", {}},
      {"xyzzy", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(SuggestionsFor(*root, c.typed), c.expected);
  }
}

TEST(SuggestionsTest, SuggestionBlock) {
  EXPECT_EQ(SuggestionBlock({}), "");
  EXPECT_EQ(SuggestionBlock({"config"}), "\n\nDid you mean this?\n\tconfig\n");
  EXPECT_EQ(SuggestionBlock({"a", "b:c"}), "\n\nDid you mean this?\n\ta\n\tb:c\n");
}

}  // namespace
}  // namespace cli
