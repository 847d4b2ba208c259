/*
 * Checks the JSON reader from the outside: the exact message and place for text it refuses, and
 * the value for text it accepts. Invalid UTF-8 and lone surrogates are not refused but replaced by
 * U+FFFD, in strings and in keys. Text is read from memory and, through a small helper, from a
 * file descriptor, and both ways must give the same values and the same errors. One list of string
 * cases serves both the plain decoding test and the one that moves each case across the limit
 * between two input pieces.
 */
#include "json/Reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/FileDescriptor.hpp"
#include "base/FileIo.hpp"

#include "json/Writer.hpp"

namespace json {
namespace {

using Json = Value;

// Returns a fixed text when reading succeeds, so that a value accepted by mistake shows up as a
// plain difference between strings.
std::string errorOf(std::string_view text) {
  base::Result<Json> value = json::Read(text);
  return value ? "(no error)" : value.error().message;
}

TEST(JsonReaderTest, SyntaxErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Lines and columns start at 1, and columns count characters, not bytes: in the case with the
  // key "é中" the wrong quote is the 8th character but the 11th byte. An invalid byte counts as one
  // column. Text that ends too early is reported without a place, and a number out of range is
  // reported at its first character. Texts with a NUL are built with an explicit length, because
  // the literal alone would be cut at it.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n ", "unexpected end of JSON input"},
      {"{\"a\": [1, 2", "unexpected end of JSON input"},
      {"{\"a\": \"b", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"tr", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value (line 1, column 1)"},
      {"{\n  \"a\": 1,\n  \"b\": ,\n}",
       "invalid character ',' looking for beginning of value (line 3, column 8)"},
      {"[1,]", "invalid character ']' looking for beginning of value (line 1, column 4)"},
      {"{\"a\":1,}",
       "invalid character '}' looking for beginning of object key string (line 1, column 8)"},
      {"{a:1}",
       "invalid character 'a' looking for beginning of object key string (line 1, column 2)"},
      {"{\"a\" 1}", "invalid character '1' after object key (line 1, column 6)"},
      {"{\"a\":1 \"b\":2}",
       "invalid character '\"' after object key:value pair (line 1, column 8)"},
      {"[1 2]", "invalid character '2' after array element (line 1, column 4)"},
      {"{} {}", "invalid character '{' after top-level value (line 1, column 4)"},
      // Nothing but white space may follow the value, a NUL included.
      {std::string("{}\0", 3),
       "invalid character '\\x00' after top-level value (line 1, column 3)"},
      {std::string("{\"a\": 1}\n\0\0x", 12),
       "invalid character '\\x00' after top-level value (line 2, column 1)"},
      {std::string("null \0", 6),
       "invalid character '\\x00' after top-level value (line 1, column 6)"},
      {std::string("[1]\0 2", 6),
       "invalid character '\\x00' after top-level value (line 1, column 4)"},
      {std::string("{\"a\":\0}", 7),
       "invalid character '\\x00' looking for beginning of value (line 1, column 6)"},
      {"{}\x1b[2J", "invalid character '\\x1b' after top-level value (line 1, column 3)"},
      {"01", "invalid character '1' after top-level value (line 1, column 2)"},
      {"{\"a\": tru}", "invalid character '}' in literal true (expecting 'e') (line 1, column 10)"},
      {"nul!", "invalid character '!' in literal null (expecting 'l') (line 1, column 4)"},
      {"-x", "invalid character 'x' in numeric literal (line 1, column 2)"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal (line 1, column 3)"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal (line 1, column 4)"},
      {"\"a\nb\"", "invalid character '\\n' in string literal (line 1, column 3)"},
      {"\"\t\"", "invalid character '\\t' in string literal (line 1, column 2)"},
      {std::string("\"\x01\"", 3),
       "invalid character '\\x01' in string literal (line 1, column 2)"},
      {"\"\\x\"", "invalid character 'x' in string escape code (line 1, column 3)"},
      {"\"\\u12g4\"",
       "invalid character 'g' in \\u hexadecimal character escape (line 1, column 6)"},
      {"{\"é中\": 'x'}",
       "invalid character '\\'' looking for beginning of value (line 1, column 8)"},
      {"// note\n{}", "invalid character '/' looking for beginning of value (line 1, column 1)"},
      {"[\"\xff\" x]", "invalid character 'x' after array element (line 1, column 6)"},
      {"\xff", "invalid character '\uFFFD' looking for beginning of value (line 1, column 1)"},
      {"[1e400]", "number 1e400 is out of range (line 1, column 2)"},
      {"{\n\"a\": -1e999}", "number -1e999 is out of range (line 2, column 6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(errorOf(c.text), c.error);
  }
}

TEST(JsonReaderTest, EveryNumberIsADouble) {
  // The value of "u" is too large for a signed 64-bit integer and that of "big" for an unsigned
  // one as well, yet all become doubles like the plain 1, so callers need to handle a single
  // number type.
  base::Result<Json> value =
      json::Read(R"({"i": 1, "n": -7, "u": 12345678901234567890, "f": 1.0, "e": 1E3,)"
                 R"( "big": 100000000000000000000000000000, "tiny": 1e-400})");
  ASSERT_TRUE(value.ok()) << value.error().message;
  for (const auto& [key, member] : value.value().items()) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(member.is_number_float());
  }
  EXPECT_EQ(value.value()["u"].get<double>(), 12345678901234567890.0);
  EXPECT_EQ(value.value()["e"].get<double>(), 1000.0);
  // A number too small for a double becomes zero without an error, unlike one too large, which is
  // refused.
  EXPECT_EQ(value.value()["tiny"].get<double>(), 0.0);
}

TEST(JsonReaderTest, TheLaterOfTwoEqualKeysWins) {
  base::Result<Json> value =
      json::Read(R"({"a": {"x": 1}, "b": 1, "a": {"y": 2}, "b": [3], "c": 1, "c": null})");
  ASSERT_TRUE(value.ok()) << value.error().message;
  // The later value replaces the earlier one whole: "a" keeps only "y" and is not merged with "x".
  // The kind of value may change too, and null is stored like any other value instead of removing
  // the key. Whole numbers are written without ".0" although they are held as doubles.
  EXPECT_EQ(json::Write(value.value()),
            "{\n  \"a\": {\n    \"y\": 2\n  },\n  \"b\": [\n    3\n  ],\n  \"c\": null\n}");
}

// One string to decode, kept apart from the tests so that it can be read both alone and inside a
// longer text.
struct StringCase {
  const char* name;
  std::string text;   // one JSON string
  std::string value;  // its UTF-8 content
};

// Each invalid byte gives its own U+FFFD, so a surrogate encoded in three bytes gives three, while
// a lone surrogate written as an escape gives one for its six characters. After two high
// surrogates only the first is replaced, since the second still forms a pair with the low one
// behind it. An escaped backslash ends its escape, so the "ud800" after it is ordinary text.
std::vector<StringCase> stringCases() {
  return {
      {"escapes", R"("\u00e9\u4e2d\n\/\"\\\b\f\r\t")", "é中\n/\"\\\b\f\r\t"},
      {"a surrogate pair", R"("\ud83d\ude00")", "😀"},
      {"a lone high surrogate", R"("a\ud800b")", "a\uFFFDb"},
      {"a high surrogate before another escape", R"("\ud800\u0041")", "\uFFFDA"},
      {"two high surrogates", R"("\ud800\ud83d\ude00")", "\uFFFD😀"},
      {"a lone low surrogate", R"("\udc00")", "\uFFFD"},
      {"a high surrogate at the end", R"("\uD800")", "\uFFFD"},
      {"an escaped backslash before u", R"("\\ud800")", "\\ud800"},
      {"raw UTF-8", "\"é中😀\"", "é中😀"},
      {"an invalid byte", "\"a\xffz\"", "a\uFFFDz"},
      {"each byte of a truncated sequence", "\"\xe2\x82z\"", "\uFFFD\uFFFDz"},
      {"an encoded surrogate", "\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {"an overlong form", "\"\xc0\xaf\"", "\uFFFD\uFFFD"},
      {"a sequence cut off by the quote", "\"\xf0\x9f\x98\"", "\uFFFD\uFFFD\uFFFD"},
      {"U+FFFD itself", "\"\uFFFD\"", "\uFFFD"},
      {"both repairs, each twice", "\"\xff\\ud800a\xfe\\udc00\"", "\uFFFD\uFFFDa\uFFFD\uFFFD"},
      {"a repair after a long clean stretch",
       std::string(1, '"') + std::string(100, 'x') + "\\udc00\"", std::string(100, 'x') + "\uFFFD"},
      {"an escaped quote", R"("a\"b")", "a\"b"},
  };
}

// A descriptor of an unnamed file holding the text, at its start.
base::FileDescriptor fileHolding(std::string_view text) {
  // The file exists only in memory, so there is no path to choose and nothing to remove; it is
  // gone once its last descriptor is closed.
  base::FileDescriptor fd(::memfd_create("json", MFD_CLOEXEC));
  // The ASSERT macros return without a value and so cannot be used in a function that returns
  // something; a failure here is recorded and the helper goes on.
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(base::WriteAll(fd.get(), text), 0);
  // Writing leaves the position at the end, from where a read would find nothing.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  return fd;
}

base::Result<Json> readFile(std::string_view text) {
  base::FileDescriptor fd = fileHolding(text);
  // Starts at a value that means neither success nor an error number, so the check for 0 passes
  // only if the call has set it.
  int readError = -1;
  base::Result<Json> value = json::ReadFile(fd.get(), readError);
  EXPECT_EQ(readError, 0);
  return value;
}

TEST(JsonReaderTest, StringsAreDecodedAndRepaired) {
  for (const StringCase& c : stringCases()) {
    SCOPED_TRACE(c.name);
    base::Result<Json> value = json::Read(c.text);
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(value.value().get<std::string>(), c.value);
  }
}

// The text reaches the parser in pieces of 64 KiB; every repair, and every escape and sequence
// it passes over, comes out the same wherever a piece ends inside it.
TEST(JsonReaderTest, RepairsAreTheSameWhereverAPieceEnds) {
  // Has to agree with the size of the pieces the reader works in; with another size the cases
  // below would no longer lie across a limit.
  constexpr std::size_t kPiece = 65536;
  for (const StringCase& c : stringCases()) {
    SCOPED_TRACE(c.name);
    // The surrogate pair takes 14 bytes with its quotes: at the first start it fits just inside
    // the first piece, and each further step moves one more byte of it into the second. The last
    // three starts put the case wholly after the limit.
    for (std::size_t start = kPiece - 14; start <= kPiece + 2; ++start) {
      SCOPED_TRACE(start);
      // ["xx…x", CASE]: the case starts at `start`.
      const std::string padding(start - 5, 'x');
      // Two bytes come before the padding and three after it, hence the 5 taken off its length:
      // for a start of 65536 there are 65531 letters, and 2 + 65531 + 3 is 65536.
      const std::string text = "[\"" + padding + "\", " + c.text + "]";
      const Json expected = Json::array({padding, c.value});
      base::Result<Json> read = json::Read(text);
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(read.value(), expected);
      base::Result<Json> fromFile = readFile(text);
      ASSERT_TRUE(fromFile.ok()) << fromFile.error().message;
      EXPECT_EQ(fromFile.value(), expected);
    }
  }
}

// A file that is not valid JSON is described as its text is, the place counted in the whole
// file; a failed read is told apart.
TEST(JsonReaderTest, AFileIsDescribedAsItsText) {
  const std::string longLine(100000, ' ');
  // The long line exceeds one piece of 65536 bytes, so the errors behind it are found in a later
  // piece, and their column is right only if the count goes on from piece to piece. The other
  // cases cover a NUL after the value, a string that never ends after a repaired byte, and 2000
  // open brackets, which pass the nesting limit.
  const std::string cases[] = {
      "{\"a\": 1,}",
      "{\"a\": 1}\n" + longLine + "x",
      "{\"a\": 1}" + std::string(1, '\0') + "x",
      "[" + longLine + "1e999]",
      "{\"a\": \"\xff" + longLine,
      std::string(2000, '['),
  };
  for (const std::string& text : cases) {
    // Only the beginning is shown, as some of these texts have over 100000 characters.
    SCOPED_TRACE(text.substr(0, 20));
    base::Result<Json> read = json::Read(text);
    base::Result<Json> fromFile = readFile(text);
    ASSERT_FALSE(read.ok());
    ASSERT_FALSE(fromFile.ok());
    EXPECT_EQ(fromFile.error().message, read.error().message);
  }

  // A directory can be opened for reading, but reading from it fails with EISDIR, which gives a
  // real read error without any special setup.
  base::FileDescriptor directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Starts at 0, the value for success, so the error number checked below must come from the call.
  int readError = 0;
  EXPECT_FALSE(json::ReadFile(directory.get(), readError).ok());
  EXPECT_EQ(readError, EISDIR);
}

TEST(JsonReaderTest, KeysAreRepairedToo) {
  base::Result<Json> value = json::Read("{\"k\xff\": 1, \"\\udfff\": 2, \"k\xfe\": 3}");
  ASSERT_TRUE(value.ok()) << value.error().message;
  // Three keys are written but two remain: "k\xff" and "k\xfe" are both repaired to "k" with
  // U+FFFD, which makes them equal, and the later value 3 replaces 1. Equal keys therefore have to
  // be settled after the repair.
  EXPECT_EQ(value.value(), Json({{"k\uFFFD", 3.0}, {"\uFFFD", 2.0}}));
}

TEST(JsonReaderTest, AByteOrderMarkIsPassedOver) {
  base::Result<Json> value = json::Read("\xEF\xBB\xBF{\"a\": 1}");
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(value.value()["a"].get<double>(), 1.0);
}

TEST(JsonReaderTest, DeepNestingIsRefusedWithoutCrashing) {
  // A hundred times the limit, enough to exhaust the stack if the reader went on recursing into
  // every level.
  const std::size_t depth = 100000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(errorOf(deep), "nesting exceeds the limit of 1000 levels");
  // Braces alone never reach the limit, since a second one stands where a key is required; the
  // objects below therefore carry a key at each level.
  EXPECT_EQ(errorOf(std::string(depth, '{')),
            "invalid character '{' looking for beginning of object key string (line 1, column 2)");
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  EXPECT_EQ(errorOf(objects + "1" + std::string(depth, '}')),
            "nesting exceeds the limit of 1000 levels");

  const std::string beyond =
      std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
  // One level more than allowed is already refused, and the same number without the extra one is
  // accepted below, which fixes the limit from both sides.
  EXPECT_EQ(errorOf(beyond), "nesting exceeds the limit of 1000 levels");

  // At the limit the value is read, copied, compared and written back whole.
  const std::string atLimit = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  base::Result<Json> value = json::Read(atLimit);
  ASSERT_TRUE(value.ok()) << value.error().message;
  // Copying, comparing and writing have to go through all the levels as well, so the limit must be
  // low enough for them and not only for the reader.
  const Json copy = value.value();
  EXPECT_EQ(copy, value.value());
  std::string written = json::Write(value.value());
  // Counting the brackets shows that no level was lost on the way; the cast matches the signed
  // type that std::count returns.
  EXPECT_EQ(std::count(written.begin(), written.end(), '['), static_cast<long>(json::kMaxDepth));
}

TEST(JsonReaderTest, WellFormedValues) {
  const char* texts[] = {"null", "true",    "false",
                         "0",    "-0.5e-3", "\"x\"",
                         "[]",   "{}",      " \t\r\n[ {\"a\" : [ null ] } ] \n"};
  // Only acceptance is checked here. The last text has white space before and after almost every
  // token, including around the colon and at both ends.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(errorOf(text), "(no error)");
  }
}

}  // namespace
}  // namespace json
