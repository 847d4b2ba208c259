/*
 * Checks three helpers on JSON values: looking for one mirror address in a list, taking it out,
 * and printing a value as plain text. Each test is a table of cases walked by one loop, and
 * SCOPED_TRACE adds the case's name to a failure message so that the row can be found. Matching is
 * expected to be exact, and entries that are not strings must neither match nor get lost. The
 * printed form has the shape Go gives to slices and maps, such as [a b], <nil> and map[key:value].
 */
#include "app/Command/Mirror/MirrorList.hpp"

#include <gtest/gtest.h>

namespace app::Command::Mirror {
namespace {

using json = ::json::Value;

// The near misses in the first table differ from this address by one slash or one capital letter.
constexpr std::string_view kMirror = "https://docker.quelm.example";

TEST(MirrorListTest, ContainsMirror) {
  struct Case {
    const char* name;
    // Need not be an array: the last row passes a bare string equal to the mirror and still
    // expects false.
    json list;
    bool expected;
  };
  const Case cases[] = {
      {"empty", json::array(), false},
      {"first", json::array({kMirror, "https://a.example"}), true},
      {"later", json::array({"https://a.example", kMirror}), true},
      {"trailing slash is another entry", json::array({"https://docker.quelm.example/"}), false},
      {"case matters", json::array({"https://Docker.quelm.example"}), false},
      {"only strings count", json::array({json::array({kMirror}), json{{"u", kMirror}}}), false},
      {"not a list", json(kMirror), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The search covers top-level strings alone: in [[mirror]] and [{"u": mirror}] the address
    // sits one level down and must not be found.
    EXPECT_EQ(containsMirror(c.list, kMirror), c.expected);
  }
}

TEST(MirrorListTest, RemoveMirrorTakesEveryCopyAndKeepsTheRestInOrder) {
  struct Case {
    const char* name;
    json list;
    // The whole list that must be left, so order and entries of other kinds are compared too: A,
    // mirror, B, mirror becomes A, B.
    json expected;
  };
  const Case cases[] = {
      {"only the mirror", json::array({kMirror}), json::array()},
      {"copies among others", json::array({"A", kMirror, "B", kMirror}), json::array({"A", "B"})},
      {"nothing to take", json::array({"A", "B"}), json::array({"A", "B"})},
      {"other kinds stay", json::array({nullptr, 1, kMirror, json::object()}),
       json::array({nullptr, 1, json::object()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A list emptied by the removal must come back as [] and not as null, as the first row shows.
    EXPECT_EQ(removeMirror(c.list, kMirror), c.expected);
  }
}

TEST(MirrorListTest, PlainText) {
  struct Case {
    const char* name;
    json value;
    // Items are joined by one blank and strings lose their quotes, so the text can't be parsed
    // back: ["", "x"] gives "[ x]", where the leading blank is all that remains of the empty
    // string.
    std::string expected;
  };
  // Doubles take an exponent at the extremes (1e21 gives 1e+21, 1e-7 gives 1e-07), while
  // 123456789.0 stays in plain digits and 1.0 loses its fraction. 18446744073709551615 is the
  // largest unsigned 64-bit number, which a detour through a signed integer or a double would
  // change. Keys given as z, a, m are printed as a, m, z.
  const Case cases[] = {
      {"empty list", json::array(), "[]"},
      {"strings without quotes", json::array({"https://a.example", "https://b.example"}),
       "[https://a.example https://b.example]"},
      {"empty string", json::array({"", "x"}), "[ x]"},
      {"null and booleans", json::array({nullptr, true, false}), "[<nil> true false]"},
      {"numbers as doubles", json::array({1.0, 0.5, 1e21, 1e-7, 123456789.0, -2.25}),
       "[1 0.5 1e+21 1e-07 123456789 -2.25]"},
      {"integers", json::array({3, -4, 18446744073709551615u}), "[3 -4 18446744073709551615]"},
      {"nested list", json::array({"a", json::array({"b", json::array()})}), "[a [b []]]"},
      {"object sorted by key", json::array({json{{"z", 1.0}, {"a", "x y"}, {"m", nullptr}}}),
       "[map[a:x y m:<nil> z:1]]"},
      {"empty object", json::array({json::object()}), "[map[]]"},
      {"nested object", json::array({json{{"k", json{{"b", json::array({1.0})}}}}}),
       "[map[k:map[b:[1]]]]"},
      {"non-ASCII kept", json::array({"镜像"}), "[镜像]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plainText(c.value), c.expected);
  }
}

}  // namespace
}  // namespace app::Command::Mirror
