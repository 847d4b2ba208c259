/*
 * Checks the text with which the program answers a shell that asks for completions. The last word
 * is the one being completed and the words before it choose the command whose children, flags or
 * topics are offered. A reply has one candidate per line, with a tab and a description if wanted,
 * and ends in a line of a colon and a number: 4 in the ordinary replies here, 5 when the words
 * name no command.
 */
#include "cli/CompletionRequest.hpp"

#include <gtest/gtest.h>

#include "cli/HelpCommand.hpp"
#include "support/TestTree.hpp"

namespace cli {
namespace {

using Words = std::vector<std::string>;

// The tree with the real help command, whose arguments complete as topics.
std::unique_ptr<Command> newTreeWithHelp() {
  auto root = std::make_unique<Command>("tool", "A tool", "", &testing::noAction);
  testing::addChild(*root, "build", "Build it");
  // The tab and the line break would upset a reply that is split at tabs and lines; the expected
  // "Bundle it" shows the tab turned into a space and the second line dropped.
  testing::addChild(*root, "bundle", "Bundle\tit\nand more");
  testing::addChild(*root, "deploy:prod", "Deploy to production");
  testing::addChild(*root, "secret-thing", "Hidden").hidden = true;
  Command& remote = testing::addChild(*root, "remote", "Manage remotes", "", false);
  testing::addChild(remote, "add", "Add a remote");
  AddHelpCommand(*root);
  return root;
}

TEST(CompletionRequestTest, CompletionReply) {
  std::unique_ptr<Command> root = newTreeWithHelp();
  struct Case {
    Words words;
    bool descriptions;
    std::string expected;
  };
  // An empty word list acts like one empty word. After "remote x" no children are offered, since
  // "x" is already an argument, and after "--" a dash no longer asks for flags.
  const Case cases[] = {
      // Shown children and the help command, sorted by name; descriptions are one line.
      {{""},
       true,
       "build\tBuild it\nbundle\tBundle it\ndeploy:prod\tDeploy to production\n"
       "help\tHelp about any command\nremote\tManage remotes\n:4\n"},
      {{}, false, "build\nbundle\ndeploy:prod\nhelp\nremote\n:4\n"},
      {{"b"}, false, "build\nbundle\n:4\n"},
      {{"deploy:"}, true, "deploy:prod\tDeploy to production\n:4\n"},
      {{"secret"}, true, ":4\n"},
      {{"remote", ""}, true, "add\tAdd a remote\n:4\n"},
      {{"remote", "x", ""}, true, ":4\n"},
      {{"build", ""}, true, ":4\n"},
      {{"build", "-"}, true, "--help\thelp for build\n-h\thelp for build\n:4\n"},
      {{"build", "--"}, true, "--help\thelp for build\n:4\n"},
      {{"build", "--", "-"}, true, ":4\n"},
      {{"-h", ""}, false, "build\nbundle\ndeploy:prod\nhelp\nremote\n:4\n"},
      // The help command's arguments name a command path.
      {{"help", "re"}, true, "remote\tManage remotes\n:4\n"},
      {{"help", "remote", ""}, false, "add\n:4\n"},
      {{"help", "build", ""}, false, ":4\n"},
      {{"help", "nope", ""}, false, ":4\n"},
      // Words that name no command: an error, nothing to offer.
      {{"nope", ""}, true, ":5\n"},
  };
  for (const Case& c : cases) {
    // Brackets keep empty words and word limits visible in a failure message.
    std::string trace;
    for (const std::string& word : c.words) {
      trace += "[" + word + "]";
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(CompletionReply(*root, c.words, c.descriptions), c.expected);
  }
}

TEST(CompletionRequestTest, TheRequestExistsOnlyWhenAdded) {
  EXPECT_TRUE(IsCompletionRequest("__complete"));
  EXPECT_TRUE(IsCompletionRequest("__completeNoDesc"));
  EXPECT_FALSE(IsCompletionRequest("__completenodesc"));
  std::unique_ptr<Command> root = newTreeWithHelp();
  // The name is recognised without the tree, which holds no such child until it is added.
  EXPECT_EQ(root->FindChild("__complete"), nullptr);
  AddCompletionRequest(*root, "__completeNoDesc");
  const Command* request = root->FindChild("__completeNoDesc");
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(request->hidden);
  // With flag parsing on, words such as "-h" that belong to the line being completed would be
  // taken as flags of the request itself.
  EXPECT_FALSE(request->parsesFlags);
}

}  // namespace
}  // namespace cli
