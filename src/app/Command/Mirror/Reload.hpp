#pragma once

// The restart offer at the end of both mirror commands: on yes, reload systemd, restart Docker
// (under the snap's service name when Docker is a snap) and show `docker info`; on no, print
// the commands to run by hand. Every program's outcome is printed, and a failed one does not
// stop the next.

#include <optional>
#include <string>

#include "app/Command/Mirror/DaemonConfigPath.hpp"

namespace app::Command::Mirror {

// Whether Docker is installed as a snap, asked through the printing runner, so a failed query
// shows its failure line.
bool isSnap();

// What the restart offer did. ok is false when a program of the restart the user asked for
// failed: the reload, the restart or `docker info`. The snap check is no step of its own: its
// failure only says Docker is no snap. dockerInfo is what `docker info` printed after the
// restart, and nothing when the user declined it.
struct Reloaded {
  bool ok;
  std::optional<std::string> dockerInfo;
};

// A rootless daemon of the user's own (DockerService::User) is reloaded and restarted through
// `systemctl --user`, with no snap check, and the commands to run by hand say so too.
[[nodiscard]] Reloaded reloadDocker(DockerService service);

}  // namespace app::Command::Mirror
