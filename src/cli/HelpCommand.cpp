/*
 * Builds the help command and gives it two callbacks, one that prints a page and one that
 * completes topics. Both start from the root and resolve their words with Find, so help accepts
 * the same command paths as a real command line.
 */
#include "cli/HelpCommand.hpp"

#include <memory>

#include "base/Stream.hpp"
#include "cli/HelpPage.hpp"
#include "cli/Parser.hpp"
#include "cli/Quote.hpp"

namespace cli {
namespace {

// The children of the command that the words name, as help topics.
std::vector<Candidate> completeTopics(const Command& help, const std::vector<std::string>& args,
                                      std::string_view partial) {
  Lookup lookup = Find(help.Root(), args);
  std::vector<Candidate> candidates;
  if (lookup.error) {
    return candidates;
  }
  for (const Command* child : lookup.command->SortedChildren()) {
    // The help command is tested for separately so that it is offered even where IsShown leaves it
    // out.
    if ((child->IsShown() || child->IsHelpCommand()) && child->Name().starts_with(partial)) {
      candidates.push_back({std::string(child->Name()), child->shortDescription});
    }
  }
  return candidates;
}

void runHelp(const Command& help, const std::vector<std::string>& args) {
  const Command& root = help.Root();
  // Below the root, words that name no child are left over in the lookup and ignored here, so the
  // page of the last command found is printed.
  Lookup lookup = Find(root, args);
  if (lookup.error) {
    base::WriteStderr(UnknownTopicReport(root, args));
    return;
  }
  base::WriteStdout(HelpPage(*lookup.command));
}

}  // namespace

std::string UnknownTopicReport(const Command& root, const std::vector<std::string>& words) {
  return "Unknown help topic " + BackquoteList(words) + "\n" + UsageBlock(root);
}

void AddHelpCommand(Command& root) {
  std::string name = root.CommandPath();
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + name +
          " help [path to command] for full details.",
      &runHelp);
  help->completeArgs = &completeTopics;
  help->MarkAsHelpCommand();
  root.AddCommand(std::move(help));
}

}  // namespace cli
