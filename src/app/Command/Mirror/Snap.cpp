/*
 * Answers the snap question by handing the printing runner to the shared host check.
 */
#include "app/Command/Mirror/Snap.hpp"

#include "app/Command/Mirror/PrintingRunner.hpp"
#include "app/Utils/HostChecks.hpp"

namespace app::Command::Mirror {

bool isSnap() { return Utils::SnapListShowsDocker(RunPrintingFailure); }

}  // namespace app::Command::Mirror
