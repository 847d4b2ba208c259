/*
 * Compares the writer's text with the exact bytes wanted: numbers and strings by themselves, then
 * whole values with their layout, then values that have no JSON form. The last test ties the other
 * entry points to Write, whose text is the reference there for WrittenSize and for the pieces that
 * WriteTo hands to its sink. A sink answers with an errno-style number, where 0 asks for the next
 * piece and another value ends the writing.
 */
#include "json/Writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace json {
namespace {

using Json = Value;

TEST(JsonWriterTest, Numbers) {
  struct Case {
    double number;
    const char* written;
  };
  // Nonzero numbers from 1e-6 up to just below 1e21 are written without an exponent. The digits
  // are the shortest that read back as the same double, padded with zeros: 12345678901234567890.0
  // keeps 17 digits and gets 000. 9007199254740993 is 2^53 + 1, which no double holds, so the
  // literal itself already ends in 992.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {3, "3"},
      {0.25, "0.25"},
      {-2.5, "-2.5"},
      {123456789, "123456789"},
      {1000, "1000"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {12345678901234567890.0, "12345678901234567000"},
      {9007199254740993.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.2345e25, "1.2345e+25"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {0.0000001, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {1.25e-100, "1.25e-100"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(json::FormatNumber(c.number), c.written);
  }
}

TEST(JsonWriterTest, StringEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  // The control-character text starts with a NUL, so its length is given; a bare literal would end
  // there. The ill-formed text is split after \xff because the b would be read as another hex
  // digit. The bytes e2 82 begin a three-byte character that is never completed, and each of them
  // turns into its own U+FFFD.
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other control characters", std::string("\x00\x01\x1f\x0b", 4),
       R"("\u0000\u0001\u001f\u000b")"},
      {"markup characters", "<a href=\"x\">&</a>",
       R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"slash and delete stay", "a/b\x7f", "\"a/b\x7f\""},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"other non-ASCII as UTF-8", "é中😀\u2027\u202a", "\"é中😀\u2027\u202a\""},
      {"ill-formed UTF-8 becomes U+FFFD",
       "a\xff"
       "b\xe2\x82",
       "\"a\uFFFDb\uFFFD\uFFFD\""},
      {"empty", "", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    json::AppendString(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

TEST(JsonWriterTest, LayoutSortsKeysAtEveryLevel) {
  Json value = Json::parse(R"({
    "registry-mirrors": ["https://b", "https://a"],
    "b": {"z": true, "a": null, "m": {"y": [], "x": {}}},
    "a": [1, [2, []], {"k": "v", "c": false}],
    "B": 0.5,
    "": "",
    "é": "x",
    "z": "last"
  })");
  // Keys are in byte order: the empty key first, B (0x42) before a (0x61), and é last since its
  // UTF-8 form starts with 0xc3, above z (0x7a). Arrays keep their order, and empty containers
  // stay on one line.
  EXPECT_EQ(json::Write(value),
            "{\n"
            "  \"\": \"\",\n"
            "  \"B\": 0.5,\n"
            "  \"a\": [\n"
            "    1,\n"
            "    [\n"
            "      2,\n"
            "      []\n"
            "    ],\n"
            "    {\n"
            "      \"c\": false,\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"a\": null,\n"
            "    \"m\": {\n"
            "      \"x\": {},\n"
            "      \"y\": []\n"
            "    },\n"
            "    \"z\": true\n"
            "  },\n"
            "  \"registry-mirrors\": [\n"
            "    \"https://b\",\n"
            "    \"https://a\"\n"
            "  ],\n"
            "  \"z\": \"last\",\n"
            "  \"é\": \"x\"\n"
            "}");
}

TEST(JsonWriterTest, SmallForms) {
  struct Case {
    Json value;
    const char* written;
  };
  const Case cases[] = {
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json{{"registry-mirrors", {"https://m"}}},
       "{\n  \"registry-mirrors\": [\n    \"https://m\"\n  ]\n}"},
      {Json{{"k<", "v>"}}, "{\n  \"k\\u003c\": \"v\\u003e\"\n}"},
      {Json(nullptr), "null"},
      {Json(true), "true"},
      // Integers put in by code are numbers like any other.
      {Json{{"n", 12345678901234567890ull}, {"m", -3}},
       "{\n  \"m\": -3,\n  \"n\": 12345678901234567000\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(json::Write(c.value), c.written);
  }
}

TEST(JsonWriterTest, UnwritableValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The answer is std::nullopt for a value that can be written and a message otherwise, even when
  // the NaN sits two objects and an array deep.
  EXPECT_EQ(json::FindUnwritableValue(Json{{"a", {1, 2}}, {"b", "x"}}), std::nullopt);
  EXPECT_EQ(json::FindUnwritableValue(Json{{"a", {{"b", {nan}}}}}), "unsupported value: NaN");
  EXPECT_EQ(json::FindUnwritableValue(Json{{"a", inf}}), "unsupported value: +Inf");
  EXPECT_EQ(json::FindUnwritableValue(Json::array({-inf})), "unsupported value: -Inf");
  EXPECT_EQ(json::FindUnwritableValue(Json::binary({1, 2})), "unsupported value: binary data");
}

// A text written in pieces is Write's text, whatever falls on a piece's end; a sink that fails
// is not called again, and its failure is the result.
TEST(JsonWriterTest, WrittenInPiecesAsWhole) {
  Json value = Json::object();
  // The total has to exceed three full pieces (196608 bytes), so that at least four are needed.
  // Multi-byte characters and escapes recur throughout the text for the cuts to fall on.
  for (int i = 0; i < 3000; ++i) {
    value["key-" + std::to_string(i)] =
        Json::array({"é中😀 <&> \u2028 " + std::to_string(i), i * 0.5});
  }
  const std::string whole = Write(value);
  ASSERT_GT(whole.size(), 3 * 65536U);
  EXPECT_EQ(WrittenSize(value), whole.size());

  std::string joined;
  std::size_t pieces = 0;
  EXPECT_EQ(WriteTo(value,
                    [&](std::string_view piece) {
                      EXPECT_LE(piece.size(), 65536U);
                      joined += piece;
                      ++pieces;
                      return 0;
                    }),
            0);
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces, 3U);

  int calls = 0;
  EXPECT_EQ(WriteTo(value,
                    [&](std::string_view) {
                      ++calls;
                      return ENOSPC;
                    }),
            ENOSPC);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace json
