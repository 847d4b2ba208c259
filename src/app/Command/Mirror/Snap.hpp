#pragma once

namespace app::Command::Mirror {

// Whether Docker is installed as a snap, asked through the printing runner, so a failed query
// shows its failure line.
bool isSnap();

}  // namespace app::Command::Mirror
