/*
 * Follows the words of a command line through the stages that interpret them. Find picks the
 * command and hands back the words left over, ParseFlags splits such words into flags and
 * positional arguments, and Decide joins both into one outcome: run, show help, usage error or
 * unknown command. ErrorReport then words the two failing outcomes for the user. Flag values are
 * kept in the command itself, so the tests of ParseFlags and Decide build a new command or tree
 * for each case.
 */
#include "cli/Parser.hpp"

#include <gtest/gtest.h>

#include "cli/HelpPage.hpp"
#include "support/TestTree.hpp"

namespace cli {
namespace {

using Words = std::vector<std::string>;

// Shows each word in brackets, so that {"a b"} and {"a", "b"} differ in a trace and an empty word
// is seen as "[]".
std::string joined(const Words& words) {
  std::string text;
  for (const std::string& word : words) {
    text += "[" + word + "]";
  }
  return text;
}

TEST(ParserTest, Find) {
  std::unique_ptr<Command> root = testing::newTree();
  struct Case {
    Words args;
    std::string path;
    Words rest;
    std::string error;
  };
  // In {"-h", "build", "bundle"} the lookup takes "build" for the value of "-h" and passes over
  // both, so "bundle" is the first word left to name a command. The skipped words are not lost:
  // they come back, in order, as the remaining ones. "--x=1" and "-ab" claim no following word, so
  // "build" right after them is found.
  const Case cases[] = {
      {{}, "tool", {}, ""},
      {{"build"}, "tool build", {}, ""},
      {{"build", "x", "-y"}, "tool build", {"x", "-y"}, ""},
      {{"remote", "add", "origin"}, "tool remote add", {"origin"}, ""},
      {{"secret-thing"}, "tool secret-thing", {}, ""},
      // A flag before the name stays with the words for the command.
      {{"--x=1", "build"}, "tool build", {"--x=1"}, ""},
      {{"-ab", "build"}, "tool build", {"-ab"}, ""},
      {{"", "-", "build"}, "tool build", {"", "-"}, ""},
      // "--name" and "-x" are taken to carry their value in the next word.
      {{"-h", "build"}, "tool", {"-h", "build"}, ""},
      {{"--verbose", "build"}, "tool", {"--verbose", "build"}, ""},
      {{"-h", "build", "bundle"}, "tool bundle", {"-h", "build"}, ""},
      {{"--", "build"}, "tool", {"--", "build"}, ""},
      // Below the root a word that names no child is an argument.
      {{"remote", "nope"}, "tool remote", {"nope"}, ""},
      // At the root it is an unknown command, matched exactly.
      {{"nope"}, "tool", {"nope"}, "unknown command \"nope\" for \"tool\""},
      {{"Build"},
       "tool",
       {"Build"},
       "unknown command \"Build\" for \"tool\"\n\nDid you mean this?\n\tbuild\n"},
      {{"-h", "build", "bulid"},
       "tool",
       {"-h", "build", "bulid"},
       "unknown command \"bulid\" for \"tool\"\n\nDid you mean this?\n\tbuild\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    Lookup lookup = Find(*root, c.args);
    EXPECT_EQ(lookup.command->CommandPath(), c.path);
    EXPECT_EQ(lookup.args, c.rest);
    // A missing error is compared as empty text, which lets one table hold both found and failed
    // lookups.
    EXPECT_EQ(lookup.error ? lookup.error->message : "", c.error);
  }
}

TEST(ParserTest, ParseFlags) {
  struct Case {
    Words args;
    Words positional;
    std::string set;  // the flags set, by one-letter name or "d" for dry-run
    std::string error;
  };
  // Short flags are taken one at a time from the left: in "-hxv" the "h" is accepted and the
  // message names what is left, "-xv". "-h=1" gives the flag a value, but in "-h=" nothing follows
  // the sign, so "=" is itself read as a flag name. The first "--" is dropped and every word after
  // it is positional.
  const Case cases[] = {
      {{}, {}, "", ""},
      {{"a", "-", "", "b"}, {"a", "-", "", "b"}, "", ""},
      {{"-h"}, {}, "h", ""},
      {{"--help"}, {}, "h", ""},
      {{"-vh"}, {}, "hv", ""},
      {{"a", "--dry-run", "b"}, {"a", "b"}, "d", ""},
      {{"--verbose=false", "-h=1"}, {}, "h", ""},
      {{"-v=0"}, {}, "", ""},
      {{"--", "-h", "--nope"}, {"-h", "--nope"}, "", ""},
      {{"--nope"}, {}, "", "unknown flag: --nope"},
      {{"--nope=1"}, {}, "", "unknown flag: --nope"},
      {{"-x"}, {}, "", "unknown shorthand flag: 'x' in -x"},
      {{"-hxv"}, {}, "", "unknown shorthand flag: 'x' in -xv"},
      {{"-h="}, {}, "", "unknown shorthand flag: '=' in -="},
      {{"-é"}, {}, "", "unknown shorthand flag: 'é' in -é"},
      {{"---x"}, {}, "", "bad flag syntax: ---x"},
      {{"--=x"}, {}, "", "bad flag syntax: --=x"},
      {{"--verbose=yes"},
       {},
       "",
       "invalid argument \"yes\" for \"-v, --verbose\" flag: not a boolean"},
      {{"--dry-run=2"}, {}, "", "invalid argument \"2\" for \"--dry-run\" flag: not a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Parsing stores its results in the command, so a shared one would carry flags from one case
    // into the next.
    Command command("run", "", "");
    command.AddFlag("verbose", "v", "talk");
    command.AddFlag("dry-run", "", "pretend");
    base::Result<Words> parsed = ParseFlags(command, c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message, c.error);
      // After an error there is no value to read, and the flags that were set before it are not
      // checked.
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value(), c.positional);
    // Built in the fixed order h, v, d, whatever the order of the words; that is why "-vh" is
    // expected as "hv".
    std::string set;
    if (command.FlagValue("help")) set += "h";
    if (command.FlagValue("verbose")) set += "v";
    if (command.FlagValue("dry-run")) set += "d";
    EXPECT_EQ(set, c.set);
  }
}

TEST(ParserTest, Decide) {
  using Kind = Decision::Kind;
  struct Case {
    Words args;
    Kind kind;
    std::string path;
    Words args_out;
    std::string text;
  };
  // Help wins over an argument too many, as in "remote remove x -h", but not over an unknown flag
  // that comes before it, since parsing stops there. The value counts, not the mere presence:
  // "--help=false" runs the command. In "-h build" the lookup takes "build" for a flag value, so
  // the page shown is that of the root.
  const Case cases[] = {
      {{}, Kind::kRun, "tool", {}, ""},
      {{"-h"}, Kind::kHelp, "tool", {}, ""},
      {{"-h", "build"}, Kind::kHelp, "tool", {}, ""},
      {{"build", "x", "y"}, Kind::kRun, "tool build", {"x", "y"}, ""},
      {{"build", "--", "--bad"}, Kind::kRun, "tool build", {"--bad"}, ""},
      {{"build", "--help=false"}, Kind::kRun, "tool build", {}, ""},
      // Without a run action a command shows its page, extra words or not.
      {{"remote"}, Kind::kHelp, "tool remote", {}, ""},
      {{"remote", "x"}, Kind::kHelp, "tool remote", {}, ""},
      {{"remote", "remove", "x"},
       Kind::kUsageError,
       "tool remote remove",
       {},
       "unknown command \"x\" for \"tool remote remove\""},
      {{"remote", "remove", "x", "-h"}, Kind::kHelp, "tool remote remove", {}, ""},
      {{"build", "--bad", "-h"}, Kind::kUsageError, "tool build", {}, "unknown flag: --bad"},
      {{"nope"}, Kind::kUnknownCommand, "tool", {}, "unknown command \"nope\" for \"tool\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // The decision refers to a command inside this tree, so the tree has to live until the last
    // check of the case.
    std::unique_ptr<Command> root = testing::newTree();
    Decision decision = Decide(*root, c.args);
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(decision.command->CommandPath(), c.path);
    EXPECT_EQ(decision.args, c.args_out);
    EXPECT_EQ(decision.text, c.text);
  }
}

TEST(ParserTest, ACommandThatParsesNoFlagsTakesEveryWord) {
  std::unique_ptr<Command> root = testing::newTree();
  testing::addChild(*root, "raw", "").parsesFlags = false;
  // Even "-h" arrives as an argument here instead of asking for the help page.
  Decision decision = Decide(*root, {"raw", "-x", "--y", "-h"});
  EXPECT_EQ(decision.kind, Decision::Kind::kRun);
  EXPECT_EQ(decision.args, (Words{"-x", "--y", "-h"}));
}

TEST(ParserTest, ErrorReport) {
  std::unique_ptr<Command> root = testing::newTree();
  Decision unknown = Decide(*root, {"nope"});
  // An unknown command gets only a hint at the help page, while a wrong flag, below, gets the
  // usage block of the command it was given to, closed by a blank line.
  EXPECT_EQ(ErrorReport(unknown),
            "Error: unknown command \"nope\" for \"tool\"\nRun 'tool --help' for usage.\n");
  Decision flag = Decide(*root, {"build", "--bad"});
  EXPECT_EQ(ErrorReport(flag),
            "Error: unknown flag: --bad\n"
            "Usage:\n"
            "  tool build [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for build\n"
            "\n");
}

}  // namespace
}  // namespace cli
