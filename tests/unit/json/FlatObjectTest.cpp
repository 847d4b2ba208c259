/*
 * Checks that a JSON object keeps its members sorted by the bytes of their keys, with each key
 * once, however it was made. Equal keys are settled in two ways: reading and assigning let the
 * later value win, while emplacing and building from a list keep the first. A std::map serves as
 * the model for a large object with keys in random order.
 */
#include "json/FlatObject.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/Reader.hpp"
#include "json/Value.hpp"

namespace json {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// The members in the order the object holds them, each value in its written form.
Members membersOf(const Value& object) {
  Members members;
  // The written form also shows the number type: numbers that were read are doubles and appear as
  // "1.0", whereas integers assigned in code appear as "1".
  for (const auto& [key, value] : object.items()) {
    members.emplace_back(key, value.dump());
  }
  return members;
}

TEST(FlatObjectTest, TheReaderSortsMembersAndKeepsTheLaterOfEqualKeys) {
  // Keys that share their first eight bytes, such as those starting with "host-000", must be told
  // apart by later bytes or by length. "é" begins with byte C3 and has to sort after "z", 7A,
  // which fails if bytes are compared as signed. Keys with a NUL are given with their length, as a
  // plain literal would end at it.
  const struct {
    const char* name;
    const char* text;
    Members members;
  } cases[] = {
      {"already sorted", R"({"a": 1, "b": 2})", {{"a", "1.0"}, {"b", "2.0"}}},
      {"reversed", R"({"c": 3, "b": 2, "a": 1})", {{"a", "1.0"}, {"b", "2.0"}, {"c", "3.0"}}},
      {"a key three times", R"({"k": 1, "a": 0, "k": 2, "k": 3})", {{"a", "0.0"}, {"k", "3.0"}}},
      {"equal keys side by side", R"({"k": 1, "k": 2})", {{"k", "2.0"}}},
      {"equal keys in a sorted text",
       R"({"a": 1, "b": 1, "b": 2, "c": 1})",
       {{"a", "1.0"}, {"b", "2.0"}, {"c", "1.0"}}},
      {"keys alike in their first eight bytes",
       R"({"host-0000002": 2, "host-0000001": 1, "host-000000": 0, "host-0000001": 9})",
       {{"host-000000", "0.0"}, {"host-0000001", "9.0"}, {"host-0000002", "2.0"}}},
      {"bytes above 0x7f sort after ASCII",
       R"({"é": 1, "z": 2, "": 3})",
       {{"", "3.0"}, {"z", "2.0"}, {"é", "1.0"}}},
      {"a NUL byte inside a key",
       R"({"a\u0000": 1, "a": 2, "a\u0000b": 3})",
       {{"a", "2.0"}, {std::string("a\0", 2), "1.0"}, {std::string("a\0b", 3), "3.0"}}},
      {"nested objects are sorted too",
       R"({"o": {"y": 1, "x": 2, "y": 3}})",
       {{"o", R"({"x":2.0,"y":3.0})"}}},
  };
  for (const auto& c : cases) {
    base::Result<Value> read = Read(c.text);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message;
    EXPECT_EQ(membersOf(read.value()), c.members) << c.name;
  }
}

TEST(FlatObjectTest, AShuffledLargeObjectReadsAsAssigningItsMembersInTurnWould) {
  // The fixed seed gives the same keys in every run, so a failure can be repeated.
  std::mt19937 random(20);
  std::vector<std::pair<std::string, int>> members;
  for (int i = 0; i < 20000; ++i) {
    // Many keys share their first eight bytes, and about a third come more than once.
    members.emplace_back("key-" + std::to_string(random() % 15000) + "-" + std::to_string(i % 7),
                         i);
  }
  std::string text = "{";
  std::map<std::string, int> expected;
  for (const auto& [key, value] : members) {
    // The text starts as "{", so a length above 1 means that a member is already there and a comma
    // is due. The keys hold only letters, digits and dashes and need no escaping.
    text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(value);
    // Plain assignment gives the model both rules at once: the later value replaces the earlier
    // one, and the keys stay sorted.
    expected[key] = value;
  }
  text += "}";
  base::Result<Value> read = Read(text);
  ASSERT_TRUE(read.ok()) << read.error().message;
  const Value::object_t& object = read.value().get_ref<const Value::object_t&>();
  // With equal sizes the iterator can step along with the model without running past the end.
  ASSERT_EQ(object.size(), expected.size());
  auto held = object.begin();
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(held->first, key);
    EXPECT_EQ(held->second, static_cast<double>(value)) << key;
    ++held;
  }
  // The 20000 members read include repeated keys; once those are dropped, no spare room may be
  // left in the storage.
  EXPECT_EQ(object.capacity(), object.size());
}

TEST(FlatObjectTest, ChangesKeepTheMembersSortedAndEachKeyOnce) {
  Value value = Value::object();
  value["m"] = 1;
  value[std::string_view("a")] = 2;
  value["z"] = 3;
  value["m"] = 4;  // replaces
  EXPECT_EQ(membersOf(value), (Members{{"a", "2"}, {"m", "4"}, {"z", "3"}}));

  EXPECT_TRUE(value.contains("z"));
  EXPECT_TRUE(value.contains(std::string_view("a")));
  EXPECT_FALSE(value.contains("b"));
  EXPECT_EQ(value.count("m"), 1U);
  EXPECT_EQ(value.at("a"), 2);
  // A missing key makes this access throw, while the lookup with find below returns the end.
  EXPECT_THROW((void)value.at("b"), Value::out_of_range);
  EXPECT_EQ(value.find("m").value(), 4);
  EXPECT_EQ(value.find("n"), value.end());

  EXPECT_EQ(value.erase("m"), 1U);
  EXPECT_EQ(value.erase("m"), 0U);
  // Erases through an iterator, where the calls before erase by key and return how many members
  // went.
  value.erase(value.find("a"));
  EXPECT_EQ(membersOf(value), (Members{{"z", "3"}}));

  // As with a std::map, emplacing an existing key leaves its value.
  EXPECT_FALSE(value.emplace("z", 9).second);
  EXPECT_TRUE(value.emplace("b", 5).second);
  EXPECT_EQ(membersOf(value), (Members{{"b", "5"}, {"z", "3"}}));

  // Built from a list, the first of equal keys is kept, as a std::map would.
  Value listed = {{"y", 1}, {"x", 2}, {"y", 3}};
  // The second "y" is ignored here, though the reader would have let it replace the first.
  EXPECT_EQ(membersOf(listed), (Members{{"x", "2"}, {"y", "1"}}));
}

TEST(FlatObjectTest, ObjectsWithTheSameMembersAreEqualWhateverTheirOrderOfMaking) {
  Value one = Value::object();
  one["b"] = 1;
  one["a"] = {{"d", 1}, {"c", 2}};
  base::Result<Value> two = Read(R"({"a": {"c": 2, "d": 1}, "b": 1})");
  ASSERT_TRUE(two.ok());
  // The members on the left are integers and those read from text are doubles, so equality has to
  // go by numeric value as well as ignore the order of making.
  EXPECT_EQ(one, Value(two.value()));
  one["b"] = 2;
  EXPECT_NE(one, two.value());
}

}  // namespace
}  // namespace json
