#include "app/Command/ConfigMirror.hpp"

namespace app::Command {

// The host choice and the Linux variant land with the mirror commands.
void ConfigMirror::Run(const cli::Command&, const std::vector<std::string>&) const {}

}  // namespace app::Command
