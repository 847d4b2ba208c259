#include "cli/Execute.hpp"

#include <optional>

#include "base/Stream.hpp"
#include "cli/CompletionCommand.hpp"
#include "cli/CompletionRequest.hpp"
#include "cli/HelpCommand.hpp"
#include "cli/HelpPage.hpp"
#include "cli/Parser.hpp"

namespace cli {

base::Status Execute(Command& root, const std::vector<std::string>& args) {
  if (!root.Children().empty()) {
    AddHelpCommand(root);
    AddCompletionCommand(root);
  }
  if (std::optional<std::size_t> index = FirstCommandWord(args)) {
    if (IsCompletionRequest(args[*index])) {
      AddCompletionRequest(root, args[*index]);
    }
  }
  Decision decision = Decide(root, args);
  switch (decision.kind) {
    case Decision::Kind::kHelp:
      base::WriteStdout(HelpPage(*decision.command));
      return {};
    case Decision::Kind::kRun:
      decision.command->run(*decision.command, decision.args);
      return {};
    case Decision::Kind::kUnknownCommand:
    case Decision::Kind::kUsageError:
      break;
  }
  base::WriteStderr(ErrorReport(decision));
  return base::Error{decision.text};
}

}  // namespace cli
