#include "app/Utils/Utils.hpp"

namespace app::Utils {

RunResult Utils::Command(std::string_view name, const std::vector<std::string>& args) {
  RunResult result = RunAndCapture(name, args);
  if (!result.ok()) {
    result.output.clear();
  }
  return result;
}

// Host detection lands with its own change.
bool Utils::IsRunningOnSynology() { return false; }
base::Result<bool> Utils::IsSnapDocker() { return false; }

}  // namespace app::Utils
