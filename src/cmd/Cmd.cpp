#include "cmd/Cmd.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/Stream.hpp"
#include "cli/Parser.hpp"
#include "cmd/CommandTable.hpp"
#include "cmd/RootCommand.hpp"

namespace cmd {
namespace {

int gArgc = 0;
char** gArgv = nullptr;

// glibc calls the functions of .init_array with the process arguments, so Execute can take
// none and main stays a single call.
void captureArguments(int argc, char** argv, char**) {
  gArgc = argc;
  gArgv = argv;
}
[[gnu::section(".init_array"),
  gnu::used]] void (*const kCaptureArguments)(int, char**, char**) = &captureArguments;

// Registers the table's commands with a root command, in table order, and hands the process
// arguments to the parser. The tree lives only as long as the parse and the run.
base::Status registerAndRun() {
  std::unique_ptr<cli::Command> root = NewRootCommand();
  for (const app::Interfaces::Command* entry : kCommandTable) {
    std::string use = entry->GetUse();
    std::string shortText = entry->GetShort();
    std::string longText = entry->GetLong();
    root->AddCommand(std::make_unique<cli::Command>(
        std::move(use), std::move(shortText), std::move(longText),
        [entry](const cli::Command& command, const std::vector<std::string>& args) {
          entry->Run(command, args);
        }));
  }
  std::vector<std::string> args;
  if (gArgc > 1) {
    args.assign(gArgv + 1, gArgv + gArgc);
  }
  return cli::Execute(*root, args);
}

}  // namespace

void Execute() {
  base::Status status = registerAndRun();
  if (!status) {
    // The parser has reported the error on standard error; the bare text goes to standard
    // output as well.
    base::WriteStdout(status.error().message + "\n");
    std::exit(1);
  }
}

}  // namespace cmd
