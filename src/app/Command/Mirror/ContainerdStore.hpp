#pragma once

// Docker's containerd image store (dockerd's `containerd-snapshotter` feature, the default of
// fresh installs of Docker 29 and later) pulls through `registry-mirrors` but sends the mirror no
// credentials from config.json, so the service's account never reaches it. The mirror command
// tells the user so when it sees that store; what to do instead is in the README.

#include <string_view>

#include "json/Value.hpp"

namespace app::Command::Mirror {

// Whether the daemon file's settings turn the store on: `features` holding
// `containerd-snapshotter` set to true (dockerd takes booleans only there).
bool enablesContainerdStore(const json::Value& settings);

// Whether `docker info` shows a daemon on that store: a storage-driver detail line
// "driver-type: io.containerd.snapshotter.v1".
bool showsContainerdStore(std::string_view dockerInfo);

// The one notice line after the mirror is in place.
void printContainerdStoreNotice();

}  // namespace app::Command::Mirror
