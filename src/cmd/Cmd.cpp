#include "cmd/Cmd.hpp"

#include <memory>
#include <string>
#include <vector>

#include "app/Command/Check.hpp"
#include "app/Command/Config.hpp"
#include "app/Command/ConfigAccount.hpp"
#include "app/Command/ConfigMirror.hpp"
#include "app/Command/RemoveMirror.hpp"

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

}  // namespace

// A plain dispatcher by command name until the command frame lands.
void Execute() {
  static const app::Command::Config config;
  static const app::Command::Check check;
  static const app::Command::ConfigAccount configAccount;
  static const app::Command::ConfigMirror configMirror;
  static const app::Command::RemoveMirror removeMirror;
  const app::Interfaces::Command* table[] = {&config, &check, &configAccount, &configMirror,
                                             &removeMirror};
  if (gArgc < 2) {
    return;
  }
  std::vector<std::string> args(gArgv + 2, gArgv + gArgc);
  for (const app::Interfaces::Command* command : table) {
    if (command->GetUse() == gArgv[1]) {
      // No command reads the parser's record; this stand-in is never looked at.
      alignas(64) static char record[512];
      command->Run(*reinterpret_cast<const cli::Command*>(record), args);
      return;
    }
  }
}

}  // namespace cmd
