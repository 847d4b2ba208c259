#include "app/Utils/HostChecks.hpp"

#include <sys/stat.h>

#include "app/Utils/ListedProcess.hpp"
#include "app/Utils/Process.hpp"
#include "base/Strings.hpp"
#include "base/WhiteSpace.hpp"

namespace app::Utils {
namespace {

// Any of these, of any kind, marks a Synology system; a dangling link counts as absent.
constexpr const char* kSynologyMarkers[] = {"/etc/synoinfo.conf", "/etc/VERSION",
                                            "/usr/syno/bin/synoups"};

// `ps -ef` prints seven columns before the command: uid, pid, ppid, C, start time, terminal and
// CPU time.
constexpr std::size_t kColumnsBeforeCommand = 7;
constexpr std::size_t kPidColumn = 1;
constexpr std::string_view kSynologyService = "synoservice";

}  // namespace

bool ProcessListShowsSynology(std::string_view psOutput,
                              const std::function<bool(std::string_view pid)>& isRootsSynoservice) {
  for (std::string_view line : base::SplitAt(psOutput, '\n')) {
    if (line.find(kSynologyService) == std::string_view::npos) {
      continue;
    }
    std::vector<std::string_view> fields = base::SplitFields(line);
    if (fields.size() > kColumnsBeforeCommand && isRootsSynoservice(fields[kPidColumn])) {
      return true;
    }
  }
  return false;
}

bool IsRootsSynoservice(std::string_view pid) {
  return OpenTrustedProcess(pid, kSynologyService, [](uid_t id) { return id == 0; }).has_value();
}

bool IsRunningOnSynology() {
  for (const char* marker : kSynologyMarkers) {
    struct stat status {};
    if (::stat(marker, &status) == 0) {
      return true;
    }
  }
  RunResult processes = RunAndCapture("ps", {"-ef"});
  return processes.ok() && ProcessListShowsSynology(processes.output, IsRootsSynoservice);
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
