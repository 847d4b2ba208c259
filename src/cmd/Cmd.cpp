#include "cmd/Cmd.hpp"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/Lib/Output.hpp"
#include "base/ExitStatus.hpp"
#include "base/Stream.hpp"
#include "cli/Execute.hpp"
#include "cmd/CommandTable.hpp"
#include "cmd/RootCommand.hpp"

namespace cmd {
namespace {

// Registers the table's commands with a root command, in table order, and hands the arguments
// to the parser. The selected command's status lands in status. The tree lives only as long as
// the parse and the run.
base::Status registerAndRun(const std::vector<std::string>& args, base::ExitStatus& status) {
  std::unique_ptr<cli::Command> root = NewRootCommand();
  for (const app::Interfaces::Command* entry : kCommandTable) {
    std::string use = entry->GetUse();
    std::string shortText = entry->GetShort();
    std::string longText = entry->GetLong();
    root->AddCommand(std::make_unique<cli::Command>(
        std::move(use), std::move(shortText), std::move(longText),
        [entry, &status](const cli::Command& command, const std::vector<std::string>& rest) {
          status = entry->Run(command, rest);
        }));
  }
  return cli::Execute(*root, args);
}

}  // namespace

int Execute(int argc, char** argv) {
  std::vector<std::string> args;
  if (argc > 1) {
    args.assign(argv + 1, argv + argc);
  }
  base::ExitStatus status = base::ExitStatus::Success;
  try {
    if (base::Status parsed = registerAndRun(args, status); !parsed) {
      // The parser has reported the error on standard error; the bare text goes to standard
      // output as well.
      base::WriteStdout(parsed.error().message + "\n");
      return static_cast<int>(base::ExitStatus::Failure);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory, wherever it happened. The stack is unwound by now, so what held the
    // memory is free again, every file the command had begun to write is as it was (its
    // temporary file is gone) and the terminal is restored: one line says why the command
    // stopped.
    app::Lib::printLine(app::Lib::styles::error, "内存不足，命令已中止");
    return static_cast<int>(base::ExitStatus::Failure);
  }
  return static_cast<int>(status);
}

}  // namespace cmd
