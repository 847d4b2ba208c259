/*
 * Runs the key lookup on small files and compares the string it returns. Each table row gets a
 * fresh directory holding one VERSION file, so rows share no state. The lookup reports no separate
 * error here: a missing key, an empty value and an unreadable path all come back as the empty
 * string.
 */
#include "app/Utils/Synology.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TestDirectory.hpp"

namespace app::Utils {
namespace {

using support::TestDirectory;

TEST(SynologyTest, GetKeyValue) {
  struct Case {
    const char* name;
    std::string content;
    std::string key;
    std::string value;
  };
  // The lengths sit around the longest line the lookup reads: 65535 bytes without the line feed. A
  // carriage return counts, so 65534 + 1 still passes, while 65535 + 1 ends the reading before KEY
  // is reached.
  const std::string a65534(65534, 'a');
  const std::string a65535(65535, 'a');
  const std::string a65536(65536, 'a');
  // Quotes are trimmed first and blanks second, once each: """v"" " becomes v"" with a trailing
  // blank, then v"". "KEY=" takes 4 bytes, so 65531 more fill the limit exactly.
  const Case cases[] = {
      {"quoted values", "majorversion=\"7\"\nminorversion=\"2\"\n", "minorversion", "2"},
      {"plain value", "majorversion=7\n", "majorversion", "7"},
      {"missing key", "majorversion=7\n", "minorversion", ""},
      {"empty file", "", "majorversion", ""},
      {"a blank before the key", " majorversion=7\n", "majorversion", ""},
      {"blanks around the equals sign", "majorversion = 7\n", "majorversion", ""},
      {"the prefix holds the equals sign", "majorversion_x=1\nmajorversion=7", "majorversion", "7"},
      {"case matters", "MajorVersion=7\n", "majorversion", ""},
      {"further equals signs belong to the value", "KEY=a=b\n", "KEY", "a=b"},
      {"two quotes are empty", "KEY=\"\"\n", "KEY", ""},
      {"the first line wins", "KEY=1\nKEY=2\n", "KEY", "1"},
      {"carriage returns are dropped", "X=0\r\nKEY=7\r\nY=1\r\n", "KEY", "7"},
      {"a last line without line feed", "X=0\nKEY=\"7\"", "KEY", "7"},
      {"a last line ending in a carriage return", "KEY=7\r", "KEY", "7"},
      {"quotes are trimmed before blanks", "KEY= \"x\"\n", "KEY", "\"x"},
      {"all quotes at either end go", "KEY=\"\"\"v\"\" \"\n", "KEY", "v\"\""},
      {"Unicode blanks are trimmed", "KEY=\"\t x \u00a0\u3000\"\n", "KEY", "x"},
      {"inner blanks stay", "platform_name=\"a b\"\n", "platform_name", "a b"},
      {"a line of 65535 bytes is read", a65535 + "\nKEY=v\n", "KEY", "v"},
      {"a longer line ends the reading", a65536 + "\nKEY=v\n", "KEY", ""},
      {"a match before a long line is found", "KEY=v\n" + a65536, "KEY", "v"},
      {"the carriage return counts toward the limit", a65534 + "\r\nKEY=v\n", "KEY", "v"},
      {"one more with the carriage return is too long", a65535 + "\r\nKEY=v\n", "KEY", ""},
      {"a last line of 65535 bytes", "KEY=" + std::string(65531, 'b'), "KEY",
       std::string(65531, 'b')},
      {"a last line of 65536 bytes", "KEY=" + std::string(65532, 'b'), "KEY", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    dir.write("VERSION", c.content);
    EXPECT_EQ(Synology::getKeyValue(dir / "VERSION", c.key), c.value);
  }
}

TEST(SynologyTest, AFileThatCannotBeReadHasNoKeys) {
  TestDirectory dir;
  // Linux lets a directory be opened for reading but not read, so this fails at another point than
  // the missing path.
  ASSERT_EQ(::mkdir((dir / "a-directory").c_str(), 0755), 0);
  EXPECT_EQ(Synology::getKeyValue(dir / "missing", "majorversion"), "");
  EXPECT_EQ(Synology::getKeyValue(dir / "a-directory", "majorversion"), "");
}

}  // namespace
}  // namespace app::Utils
