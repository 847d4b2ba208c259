#include "net/Encoding.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(EncodingTest, Base64) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Three bytes make four characters, and a shorter last group is filled up with =: f gives Zg==,
  // fo gives Zm8=. The two NUL bytes need an explicit length, or the string would be empty.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"alice:s3cret", "YWxpY2U6czNjcmV0"},
      // A colon in the account and a blank in the password are taken as they are.
      {"a:b:c d", "YTpiOmMgZA=="},
      // UTF-8 bytes; the alphabet's last two characters are + and /.
      {"账号:密码", "6LSm5Y+3OuWvhueggQ=="},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
      // Long input gets no line breaks.
      {std::string(60, 'a'),
       "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Base64Encode(c.bytes), c.expected);
  }
}

// An input longer than the piece the encoder takes at once comes out as one text, with no
// padding or break where the pieces meet.
TEST(EncodingTest, Base64OfALongInputHasNoSeams) {
  const std::size_t groups = std::size_t{1} << 21;
  std::string expected;
  expected.reserve(groups * 4 + 4);
  for (std::size_t i = 0; i < groups; ++i) {
    expected += "YWFh";
  }
  expected += "YQ==";
  EXPECT_EQ(Base64Encode(std::string(groups * 3 + 1, 'a')), expected);
}

TEST(EncodingTest, FormEncode) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // A blank becomes +, so a real + has to become %2B to stay distinct. Escaped bytes are written
  // as % and two upper-case hex digits.
  const Case cases[] = {
      {"", ""},
      {"Alice123", "Alice123"},
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"13800138000", "13800138000"},
      {"user@example.com", "user%40example.com"},
      {"a:b/c?d#e&f=g%h", "a%3Ab%2Fc%3Fd%23e%26f%3Dg%25h"},
      {"张三", "%E5%BC%A0%E4%B8%89"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"\t\r\n", "%09%0D%0A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormEncode(c.bytes), c.expected);
  }
}

TEST(EncodingTest, EncodeQuery) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string expected;
  };
  // Pairs are sorted by key and not by value: the two k pairs keep the order given, so k=2 stays
  // ahead of k=1.
  const Case cases[] = {
      {{}, ""},
      {{{"account", "alice"}}, "account=alice"},
      {{{"account", "a b"}}, "account=a+b"},
      {{{"account", ""}}, "account="},
      {{{"z", "1"}, {"account", "x"}, {"b", "2"}}, "account=x&b=2&z=1"},
      {{{"k", "2"}, {"a", "0"}, {"k", "1"}}, "a=0&k=2&k=1"},
      {{{"a key", "v&w"}}, "a+key=v%26w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(EncodeQuery(c.pairs), c.expected);
  }
}

}  // namespace
}  // namespace net
