#include "app/Command/Mirror/Snap.hpp"

#include "app/Command/Mirror/PrintingRunner.hpp"
#include "app/Utils/Utils.hpp"

namespace app::Command::Mirror {

bool isSnap() { return Utils::Utils::SnapListShowsDocker(Command); }

}  // namespace app::Command::Mirror
