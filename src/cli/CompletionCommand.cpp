/*
 * Builds the completion command and one child for each shell. The children differ only in name,
 * help text and script function, so addShell makes them all from these three. Help texts are
 * finished while the tree is built, with the root's name put in for PROGRAM; the script itself is
 * produced only when a child runs, from the root's name and the child's flag at that time. The
 * completion command must therefore hang under the root before its children are made.
 */
#include "cli/CompletionCommand.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "base/Stream.hpp"
#include "cli/CompletionScripts.hpp"

namespace cli {
namespace {

using Script = std::string (*)(std::string_view program, bool descriptions);

// Without the dashes, as AddFlag and FlagValue both take the name.
constexpr std::string_view kNoDescriptions = "no-descriptions";

// The search goes on behind the inserted text, so a replacement that contains from is not replaced
// again. An empty from would match at every step and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// How to load each script now and for every new shell; PROGRAM is the program's name.
constexpr std::string_view kBashHelp = R"(Generate the autocompletion script for bash.

To load completion into the running shell:

	source <(PROGRAM completion bash)

To load it into every new shell, install the script once, as root; bash reads that directory
at start-up when the bash-completion package is installed:

	PROGRAM completion bash > /etc/bash_completion.d/PROGRAM

Without bash-completion, add the line that loads it into the running shell to ~/.bashrc.
)";

// In these raw literals a closing parenthesis directly followed by a double quote would end the
// text. The tabs are part of what is shown.
constexpr std::string_view kZshHelp = R"(Generate the autocompletion script for zsh.

The script needs the completion system of zsh. If ~/.zshrc does not start it yet, add:

	autoload -U compinit && compinit

To load completion into the running shell:

	source <(PROGRAM completion zsh)

To load it into every new shell, write the script once into the first directory of $fpath
and start a new shell:

	PROGRAM completion zsh > "${fpath[1]}/_PROGRAM"
)";

// PROGRAM is replaced inside longer words too: for a program named demo the file here becomes
// demo.fish, and the one in the zsh text _demo.
constexpr std::string_view kFishHelp = R"(Generate the autocompletion script for fish.

To load completion into the running shell:

	PROGRAM completion fish | source

To load it into every new shell, write the script once into the completions directory of fish:

	mkdir -p ~/.config/fish/completions
	PROGRAM completion fish > ~/.config/fish/completions/PROGRAM.fish
)";

// $PROFILE stays as it is, since only the exact letters PROGRAM are replaced.
constexpr std::string_view kPowerShellHelp = R"(Generate the autocompletion script for PowerShell.

To load completion into the running shell:

	PROGRAM completion powershell | Out-String | Invoke-Expression

To load it into every new shell, add that line to your PowerShell profile, the file that
$PROFILE names.
)";

void addShell(Command& completion, std::string_view shell, std::string_view help, Script script) {
  // Root() climbs from completion, so this gives the program's name only once completion has its
  // parent.
  std::string program(completion.Root().Name());
  auto child = std::make_unique<Command>(
      std::string(shell), "Generate the autocompletion script for " + std::string(shell),
      replaceAll(std::string(help), "PROGRAM", program),
      [script](const Command& self, const std::vector<std::string>&) {
        // The flag turns descriptions off, hence the negation. Only the function pointer is
        // captured; the rest is read from the command that runs.
        base::WriteStdout(script(self.Root().Name(), !self.FlagValue(kNoDescriptions)));
      });
  child->noArgs = true;
  child->AddFlag(std::string(kNoDescriptions), "", "disable completion descriptions");
  // Only the bash child's usage line goes without " [flags]".
  child->flagsInUseLine = shell != "bash";
  completion.AddCommand(std::move(child));
}

}  // namespace

void AddCompletionCommand(Command& root) {
  std::string program(root.Name());
  // Without an action the command is not runnable itself; it counts as shown because its children
  // are.
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + program +
          " for the specified shell.\nSee each sub-command's help for details on how to use the "
          "generated script.\n");
  // Added before its children: on its own it would be its own root, and the help would read
  // "completion completion bash".
  Command& added = root.AddCommand(std::move(completion));
  addShell(added, "bash", kBashHelp, &BashCompletionScript);
  addShell(added, "fish", kFishHelp, &FishCompletionScript);
  addShell(added, "powershell", kPowerShellHelp, &PowerShellCompletionScript);
  addShell(added, "zsh", kZshHelp, &ZshCompletionScript);
}

}  // namespace cli
