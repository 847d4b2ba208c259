#include "app/Utils/Utils.hpp"

#include <sys/stat.h>

#include "app/Utils/Text.hpp"

namespace app::Utils {
namespace {

// Any of these, of any kind, marks a Synology system; a dangling link counts as absent.
constexpr const char* kSynologyMarkers[] = {"/etc/synoinfo.conf", "/etc/VERSION",
                                            "/usr/syno/bin/synoups"};

}  // namespace

RunResult Utils::Command(std::string_view name, const std::vector<std::string>& args) {
  RunResult result = RunAndCapture(name, args);
  if (!result.ok()) {
    result.output.clear();
  }
  return result;
}

bool Utils::IsRunningOnSynology() {
  for (const char* marker : kSynologyMarkers) {
    struct stat status {};
    if (::stat(marker, &status) == 0) {
      return true;
    }
  }
  RunResult processes = RunAndCapture("ps", {"-ef"});
  return processes.ok() && processes.output.find("synoservice") != std::string::npos;
}

base::Result<bool> Utils::IsSnapDocker() {
  return SnapListShowsDocker([](std::string_view name, const std::vector<std::string>& args) {
    return Command(name, args).output;
  });
}

bool Utils::SnapListShowsDocker(const OutputRunner& run) {
  if (!LookPath("snap")) {
    return false;
  }
  // The shell reports grep's status, so a list without Docker arrives as a failed run with no
  // output, which reads as "no" all the same.
  std::string listing = run("bash", {"-c", "snap list | grep docker"});
  return !TrimSpace(listing).empty();
}

}  // namespace app::Utils
