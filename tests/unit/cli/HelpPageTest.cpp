/*
 * Compares whole help pages with text written out in full, so that blank lines, column widths and
 * final line breaks are fixed along with the words. The pages are made from the shared test tree,
 * to which some commands are added; the flag lines and the usage block are also checked on their
 * own.
 */
#include "cli/HelpPage.hpp"

#include <gtest/gtest.h>

#include "support/TestTree.hpp"

namespace cli {
namespace {

TEST(HelpPageTest, FlagLines) {
  // A new command already has its help flag, as the first check shows before any flag is added.
  Command command("tool", "", "");
  EXPECT_EQ(FlagLines(command.SortedFlags()), "  -h, --help   help for tool\n");
  command.AddFlag("no-descriptions", "", "disable completion descriptions");
  command.AddFlag("all", "a", "");
  // Lines are sorted by long name. The longest, "--no-descriptions", has 17 characters and is
  // followed by 3 spaces, so "--help" with its 6 gets 14. A flag without a short name is indented
  // to keep the long names in line, and one without a description ends without trailing blanks.
  EXPECT_EQ(FlagLines(command.SortedFlags()),
            "  -a, --all\n"
            "  -h, --help              help for tool\n"
            "      --no-descriptions   disable completion descriptions\n");
}

TEST(HelpPageTest, HelpPages) {
  std::unique_ptr<Command> root = testing::newTree();
  Command& remote = *root->FindChild("remote");
  struct Case {
    // Points into the tree owned by root, which therefore has to outlive the table.
    const Command* command;
    std::string expected;
  };
  // In the root page the hidden "secret-thing" sets the width at 12 characters, and one space
  // follows: "build" gets 8 spaces and "deploy:prod" gets 2. In the page of "remote" the minimum
  // of 11 applies, so "add" gets 9.
  const Case cases[] = {
      // The name column is as wide as the longest child name, the hidden one included.
      {root.get(),
       "Does things.\n"
       "\n"
       "Usage:\n"
       "  tool [flags]\n"
       "  tool [command]\n"
       "\n"
       "Available Commands:\n"
       "  build        Build it\n"
       "  bundle       Bundle it\n"
       "  deploy:prod  Deploy to production\n"
       "  help         Help about any command\n"
       "  remote       Manage remotes\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for tool\n"
       "\n"
       "Use \"tool [command] --help\" for more information about a command.\n"},
      // No run action: no usage line; at least 11 characters for the names.
      {&remote,
       "Manage remotes\n"
       "\n"
       "Usage:\n"
       "  tool remote [command]\n"
       "\n"
       "Available Commands:\n"
       "  add         Add a remote\n"
       "  remove      Remove a remote\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for remote\n"
       "\n"
       "Use \"tool remote [command] --help\" for more information about a command.\n"},
      // The long description, its trailing white space removed.
      {root->FindChild("bundle"),
       "Bundles everything.\n"
       "\n"
       "Usage:\n"
       "  tool bundle [flags]\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for bundle\n"},
      {remote.FindChild("add"),
       "Add a remote\n"
       "\n"
       "Usage:\n"
       "  tool remote add [flags]\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for add\n"},
      {root->FindChild("help"),
       "Help about any command\n"
       "\n"
       "Usage:\n"
       "  tool help [command] [flags]\n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command->CommandPath());
    EXPECT_EQ(HelpPage(*c.command), c.expected);
  }
}

TEST(HelpPageTest, PagesWithoutDescriptionOrUsage) {
  std::unique_ptr<Command> root = testing::newTree();
  // A description of white space only counts as none: the page starts at "Usage:" with no blank
  // line before it.
  Command& quiet = testing::addChild(*root, "quiet", " \n", "");
  // Takes "[flags]" off the usage line, though the flags themselves are still listed.
  quiet.flagsInUseLine = false;
  EXPECT_EQ(HelpPage(quiet),
            "Usage:\n"
            "  tool quiet\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for quiet\n");
  // Neither a run action nor children: the description alone.
  Command& topic = testing::addChild(*root, "topic", "About things", "", false);
  // The usage and flags sections both fall away, but the blank line after the description stays.
  EXPECT_EQ(HelpPage(topic), "About things\n\n");
  // A command without shown children lists none; the run action still shows its line.
  EXPECT_EQ(UsageBlock(*root->FindChild("build")),
            "Usage:\n"
            "  tool build [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for build\n");
}

}  // namespace
}  // namespace cli
