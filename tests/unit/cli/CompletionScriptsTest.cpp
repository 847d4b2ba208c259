/*
 * Checks the completion scripts for four shells by searching their text, without running them. All
 * generators share one signature, the program name and whether descriptions are wanted, and that
 * second argument decides which of two requests the script sends back to the program.
 */
#include "cli/CompletionScripts.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

using Script = std::string (*)(std::string_view, bool);

TEST(CompletionScriptsTest, EachScriptNamesTheProgramAndItsRequest) {
  struct Case {
    const char* shell;
    Script script;
    std::vector<std::string> contains;
  };
  // The name has a dash on purpose: function names need it as "my_tool", while the command being
  // completed must stay "my-tool".
  const Case cases[] = {
      {"bash",
       &BashCompletionScript,
       {"# bash completion for my-tool\n", "\n_my_tool_complete() {\n",
        "\ncomplete -F _my_tool_complete my-tool\n"}},
      {"zsh",
       &ZshCompletionScript,
       {"#compdef my-tool\n", "\n_my_tool() {\n", "[[ ${funcstack[1]} == _my-tool ]]",
        "compdef _my_tool my-tool\n"}},
      {"fish",
       &FishCompletionScript,
       {"\nfunction __my_tool_complete\n", "\ncomplete -c my-tool -e\n",
        "\ncomplete -c my-tool -f -a '(__my_tool_complete)'\n"}},
      {"powershell",
       &PowerShellCompletionScript,
       {"Register-ArgumentCompleter -Native -CommandName 'my-tool' -ScriptBlock {"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    std::string withDescriptions = c.script("my-tool", true);
    std::string without = c.script("my-tool", false);
    for (const std::string& part : c.contains) {
      EXPECT_NE(withDescriptions.find(part), std::string::npos) << part;
      EXPECT_NE(without.find(part), std::string::npos) << part;
    }
    // The spaces around the request matter, because "__complete" is also the beginning of
    // "__completeNoDesc"; without them the check for its absence would fail on the longer name.
    EXPECT_NE(withDescriptions.find(" __complete "), std::string::npos);
    EXPECT_EQ(withDescriptions.find("__completeNoDesc"), std::string::npos);
    EXPECT_NE(without.find(" __completeNoDesc "), std::string::npos);
    EXPECT_EQ(without.find(" __complete "), std::string::npos);
    // A marker between at signs that is still in the text would mean that a placeholder was not
    // filled in.
    EXPECT_EQ(withDescriptions.find("@PROGRAM@"), std::string::npos);
    EXPECT_EQ(withDescriptions.find("@FUNCTION@"), std::string::npos);
    EXPECT_EQ(withDescriptions.find("@REQUEST@"), std::string::npos);
  }
}

}  // namespace
}  // namespace cli
