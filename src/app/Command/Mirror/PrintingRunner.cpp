#include "app/Command/Mirror/PrintingRunner.hpp"

#include "app/Lib/Output.hpp"
#include "app/Utils/Process.hpp"
#include "base/ControlCharacters.hpp"

namespace app::Command::Mirror {

std::string RunPrintingFailure(std::string_view name, const std::vector<std::string>& args) {
  Utils::RunResult result = Utils::RunAndCapture(name, args);
  if (!result.ok()) {
    Lib::printLine(Lib::styles::error, base::EscapeControlCharacters(result.failure->message));
  }
  return std::move(result.output);
}

}  // namespace app::Command::Mirror
