#include "app/Command/Mirror/PrintingRunner.hpp"

#include "app/Lib/Output.hpp"
#include "base/ControlCharacters.hpp"

namespace app::Command::Mirror {

Utils::RunResult RunPrinting(std::string_view name, const std::vector<std::string>& args) {
  Utils::RunResult result = Utils::RunAndCapture(name, args);
  if (!result.ok()) {
    Lib::printLine(Lib::styles::error, base::EscapeControlCharacters(result.failure->message));
  }
  return result;
}

std::string RunPrintingFailure(std::string_view name, const std::vector<std::string>& args) {
  return RunPrinting(name, args).output;
}

}  // namespace app::Command::Mirror
