/*
 * Checks how json values are taken apart: Release turns an array or object into an empty one of
 * its kind and leaves a scalar as it was. The same is then asked of the scope guard, whether the
 * scope ends by an exception or normally, and of Replace, which swaps one member inside a larger
 * object.
 */
#include "json/Release.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/Reader.hpp"

namespace json {
namespace {

TEST(ReleaseTest, LeavesContainersEmptyAndOtherValuesAsTheyWere) {
  const struct {
    const char* text;
    const char* left;
  } cases[] = {
      {R"({"a": [[], [1, {"b": [null]}]], "c": {"d": "e"}})", "{}"},
      {R"([[[[[]]]], "x", 2])", "[]"},
      {R"("text")", R"("text")"},
      {"3", "3"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    Value value = Value::parse(c.text);
    Release(value);
    EXPECT_EQ(value.dump(), c.left) << c.text;
  }
}

TEST(ReleaseTest, ADeepValueIsFreedWithoutTheStackRunningOut) {
  // As deep as the reader accepts values, and wide at every level.
  Value value = Value::array();
  // Points into the tree while it grows: after each round it names the array just added, so the
  // next round fills that one.
  Value* level = &value;
  for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
    level->push_back(1);
    level->push_back(Value::array());
    level = &level->back();
  }
  Release(value);
  EXPECT_EQ(value.dump(), "[]");
}

TEST(ReleaseTest, AGuardReleasesTheValueWhicheverWayTheScopeEnds) {
  Value value = Value::parse(R"({"a": [[1], {"b": []}]})");
  struct Thrown {};
  try {
    const ReleasedOnExit released{value};
    throw Thrown{};
  } catch (const Thrown&) {
  }
  EXPECT_EQ(value.dump(), "{}");

  Value moved = Value::parse("[[1], [2]]");
  Value taken;
  {
    // The guard follows the variable, not the content it had here, so at the end of the scope it
    // finds just what the move left behind.
    const ReleasedOnExit released{moved};
    taken = std::move(moved);
  }
  EXPECT_EQ(taken.dump(), "[[1],[2]]");  // what was moved away is not the guard's
}

TEST(ReleaseTest, AReplacedValueIsReleasedAndTheNewOneTakesItsPlace) {
  Value settings = Value::parse(R"({"registry-mirrors": [["x"], "a"], "k": 1})");
  Replace(settings["registry-mirrors"], Value::parse(R"(["m", "a"])"));
  EXPECT_EQ(settings.dump(), R"({"k":1,"registry-mirrors":["m","a"]})");
}

}  // namespace
}  // namespace json
