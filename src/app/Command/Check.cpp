/*
 * Runs echo through Utils::RunAndCapture and prints what it captured to standard output, or a
 * dated failure line to standard error, with the exit status to match.
 */
#include "app/Command/Check.hpp"

#include <ctime>

#include "app/Utils/Process.hpp"
#include "base/Stream.hpp"

namespace app::Command {
namespace {

// The logger's form: "2006/01/02 15:04:05 " in local time, then the message.
std::string datedLogLine(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The stamp takes 20 characters and a terminating null, 21 of these 32 bytes.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  return stamp + message + "\n";
}

}  // namespace

base::ExitStatus Check::Run(const cli::Command&, const std::vector<std::string>&) const {
  Utils::RunResult result = Utils::RunAndCapture("echo", {"Hello from shell!"});
  if (!result.ok()) {
    base::WriteStderr(datedLogLine(result.failure->message));
    return base::ExitStatus::Failure;
  }
  base::WriteStdout("输出: " + result.output + "\n");
  return base::ExitStatus::Success;
}

}  // namespace app::Command
