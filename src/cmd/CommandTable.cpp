/*
 * Defines one constant object per command and the array of pointers that kCommandTable views, all
 * constant-initialised, so the table is ready before any dynamic initialisation runs.
 */
#include "cmd/CommandTable.hpp"

#include "app/Command/Check.hpp"
#include "app/Command/Config.hpp"
#include "app/Command/ConfigAccount.hpp"
#include "app/Command/ConfigMirror.hpp"
#include "app/Command/RemoveMirror.hpp"

namespace cmd {
namespace {

// The commands have no fields: constant-initialised, they cost nothing at start-up.
constinit const app::Command::Config kConfig{};
constinit const app::Command::Check kCheck{};
constinit const app::Command::ConfigAccount kConfigAccount{};
constinit const app::Command::ConfigMirror kConfigMirror{};
constinit const app::Command::RemoveMirror kRemoveMirror{};

constinit const app::Interfaces::Command* const kCommands[] = {&kConfig, &kCheck, &kConfigAccount,
                                                               &kConfigMirror, &kRemoveMirror};

}  // namespace

// The header's extern declaration gives this const object external linkage; without it the name
// would be local to this file.
constinit const std::span<const app::Interfaces::Command* const> kCommandTable = kCommands;

}  // namespace cmd
