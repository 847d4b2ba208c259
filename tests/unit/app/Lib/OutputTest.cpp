#include "app/Lib/Output.hpp"

#include <gtest/gtest.h>

namespace app::Lib {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
const std::string kNotice = "\x1b[1;36m";
const std::string kError = "\x1b[97;41m";
// Starts with "0;", unlike the code string of styles::warning, which is "1;33" alone.
const std::string kWarnTag = "\x1b[0;1;33m";

TEST(OutputStyleTest, CodeStringsOfTheSixStyles) {
  EXPECT_EQ(styles::info.codeString(), "0;32");
  EXPECT_EQ(styles::warning.codeString(), "1;33");
  EXPECT_EQ(styles::error.codeString(), "97;41");
  EXPECT_EQ(styles::notice.codeString(), "1;36");
  EXPECT_EQ(styles::comment.codeString(), "0;33");
  EXPECT_EQ(styles::success.codeString(), "1;32");
}

TEST(OutputStyleTest, RenderStyled) {
  struct Case {
    std::string text;
    bool colour;
    std::string expected;
  };
  // An empty text gets no codes even with colour on, and a line break doesn't split the wrapping:
  // "a\nb" has one sequence before it and one reset after it.
  const Case cases[] = {
      {"配置文件路径： /etc/docker/daemon.json", true,
       kNotice + "配置文件路径： /etc/docker/daemon.json" + std::string(kReset)},
      {"配置文件路径： /p", false, "配置文件路径： /p"},
      {"", true, ""},
      {"a\nb", true, kNotice + "a\nb" + std::string(kReset)},
      // Colour off removes SGR sequences only from texts that hold a reset.
      {"x\x1b[1;36my\x1b[0m", false, "xy"},
      {"x\x1b[1;36my", false, "x\x1b[1;36my"},
      {"keep \x1b[m and [0m", false, "keep \x1b[m and [0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(renderStyled(styles::notice, c.text, c.colour), c.expected);
  }
}

// The line put together without memory is the line form's, in every style, colour on and off.
TEST(OutputStyleTest, RenderFixedLine) {
  const OutputStyle* const all[] = {&styles::info,   &styles::warning, &styles::error,
                                    &styles::notice, &styles::comment, &styles::success};
  for (const OutputStyle* style : all) {
    for (const bool colour : {true, false}) {
      for (const std::string_view text :
           {std::string_view("内存不足，命令已中止"), std::string_view()}) {
        SCOPED_TRACE(std::string(style->name) + (colour ? " colour" : " plain") + " " +
                     std::string(text));
        char buffer[256];
        EXPECT_EQ(renderFixedLine(buffer, *style, text, colour),
                  renderStyled(*style, text, colour) + "\n");
      }
    }
  }
  char small[8];
  EXPECT_EQ(renderFixedLine(small, styles::error, "内存不足", true), "");  // does not fit
}

TEST(OutputStyleTest, RenderTagged) {
  struct Case {
    std::string text;
    bool colour;
    std::string expected;
  };
  // With no closing </> in the text, "<b>" stays as written in both modes. An empty pair such as
  // <warn></> leaves nothing, not even codes. Two pairs in one text are matched separately, so the
  // blank between them stays uncoloured.
  const Case cases[] = {
      {"<warn>是否继续强行配置，且覆盖原配置文件？</>，默认:n [y/n] ", true,
       kWarnTag + "是否继续强行配置，且覆盖原配置文件？" + std::string(kReset) + "，默认:n [y/n] "},
      {"\n<warn>无效输入，请重新输入 (y/n): </>", false, "\n无效输入，请重新输入 (y/n): "},
      {"\n<warn>无效输入，请重新输入 (y/n): </>", true,
       "\n" + kWarnTag + "无效输入，请重新输入 (y/n): " + std::string(kReset)},
      {"a <b> c", true, "a <b> c"},
      {"a <b> c", false, "a <b> c"},
      {"<warn></>x", true, "x"},
      {"<warn>a\nb</> <warn>c</>", true,
       kWarnTag + "a\nb" + std::string(kReset) + " " + kWarnTag + "c" + std::string(kReset)},
      {"<x=1;y>t</> <>", false, "t "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(renderTagged(c.text, c.colour), c.expected);
  }
}

TEST(OutputStyleTest, FillPattern) {
  EXPECT_EQ(fillPattern("\n%s^C\n", {"操作已取消"}), "\n操作已取消^C\n");
  EXPECT_EQ(fillPattern("读取配置文件失败: %v\n", {"x"}), "读取配置文件失败: x\n");
  // %% gives one percent sign and uses up no argument, so a and b go to the two %s in order.
  EXPECT_EQ(fillPattern("100%% %s %s", {"a", "b"}), "100% a b");
}

TEST(OutputStyleTest, ColourDecision) {
  struct Case {
    const char* name;
    // Rows name just the fields they set; the others keep their defaults, which the first row
    // expects to mean no colour.
    ColourEnvironment env;
    bool expected;
  };
  // NO_COLOR outranks a capable TERM. TERM and FORCE_COLOR count even with the values "dumb" and
  // "0". The WSL name needs the Microsoft kernel beside it to give colour.
  const Case cases[] = {
      {"nothing set", {}, false},
      {"TERM without colours still counts", {.term = "dumb"}, true},
      {"NO_COLOR wins", {.noColor = "1", .term = "xterm-256color"}, false},
      {"COLORTERM", {.colorTerm = "truecolor"}, true},
      {"FORCE_COLOR=0 counts", {.forceColor = "0"}, true},
      {"Apple terminal", {.termProgram = "Apple_Terminal"}, true},
      {"other program", {.termProgram = "vscode"}, false},
      {"JetBrains", {.terminalEmulator = "JetBrains-JediTerm"}, true},
      {"WSL with Microsoft kernel",
       {.wslDistroName = "Debian", .procVersionMentionsMicrosoft = true},
       true},
      {"WSL name alone", {.wslDistroName = "Debian"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decideColour(c.env), c.expected);
  }
}

}  // namespace
}  // namespace app::Lib
