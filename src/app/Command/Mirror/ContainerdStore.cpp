#include "app/Command/Mirror/ContainerdStore.hpp"

#include <string>

#include "app/Lib/Output.hpp"
#include "base/Strings.hpp"
#include "base/WhiteSpace.hpp"

namespace app::Command::Mirror {

bool enablesContainerdStore(const json::Value& settings) {
  if (!settings.is_object()) {
    return false;
  }
  const auto features = settings.find("features");
  if (features == settings.end() || !features->is_object()) {
    return false;
  }
  const auto snapshotter = features->find("containerd-snapshotter");
  return snapshotter != features->end() && snapshotter->is_boolean() && snapshotter->get<bool>();
}

bool showsContainerdStore(std::string_view dockerInfo) {
  for (std::string_view line : base::SplitAt(dockerInfo, '\n')) {
    if (base::TrimSpace(line) == "driver-type: io.containerd.snapshotter.v1") {
      return true;
    }
  }
  return false;
}

void printContainerdStoreNotice() {
  Lib::printLine(Lib::styles::notice,
                 "检测到Docker使用containerd镜像存储，该存储拉取镜像时不会把账号交给镜像加速器，"
                 "请参阅README的“Docker's containerd image store”一节");
}

}  // namespace app::Command::Mirror
