#include "app/Utils/HostChecks.hpp"

#include <sys/stat.h>

#include "app/Utils/Process.hpp"
#include "base/WhiteSpace.hpp"

namespace app::Utils {
namespace {

// Any of these, of any kind, marks a Synology system; a dangling link counts as absent.
constexpr const char* kSynologyMarkers[] = {"/etc/synoinfo.conf", "/etc/VERSION",
                                            "/usr/syno/bin/synoups"};

}  // namespace

bool IsRunningOnSynology() {
  for (const char* marker : kSynologyMarkers) {
    struct stat status {};
    if (::stat(marker, &status) == 0) {
      return true;
    }
  }
  RunResult processes = RunAndCapture("ps", {"-ef"});
  return processes.ok() && processes.output.find("synoservice") != std::string::npos;
}

base::Result<bool> IsSnapDocker() {
  return SnapListShowsDocker([](std::string_view name, const std::vector<std::string>& args) {
    return Command(name, args).output;
  });
}

bool SnapListShowsDocker(const OutputRunner& run) {
  if (!LookPath("snap")) {
    return false;
  }
  // The shell reports grep's status, so a list without Docker arrives as a failed run with no
  // output, which reads as "no" all the same.
  std::string listing = run("bash", {"-c", "snap list | grep docker"});
  return !base::TrimSpace(listing).empty();
}

}  // namespace app::Utils
