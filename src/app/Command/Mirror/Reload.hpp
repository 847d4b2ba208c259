#pragma once

// The restart offer at the end of both mirror commands: on yes, reload systemd, restart Docker
// (under the snap's service name when Docker is a snap) and show `docker info`; on no, print
// the commands to run by hand. Never fails; every program's outcome is printed.

namespace app::Command::Mirror {

void reloadDocker();

}  // namespace app::Command::Mirror
