/*
 * Runs a program with its output captured and, when the run failed, prints the escaped failure
 * message before handing the result back unchanged.
 */
#include "app/Command/Mirror/PrintingRunner.hpp"

#include "app/Lib/Output.hpp"
#include "base/ControlCharacters.hpp"

namespace app::Command::Mirror {

Utils::RunResult Command(std::string_view name, const std::vector<std::string>& args) {
  Utils::RunResult result = Utils::RunAndCapture(name, args);
  if (!result.ok()) {
    Lib::printLine(Lib::styles::error, base::EscapeControlCharacters(result.failure->message));
  }
  return result;
}

}  // namespace app::Command::Mirror
