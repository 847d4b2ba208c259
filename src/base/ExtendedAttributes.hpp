#pragma once

// What a file carries besides its bytes, mode and owner: extended attributes such as its
// SELinux label (security.selinux), its access control list (system.posix_acl_access) and
// those of users and tools (user.*).

#include <string_view>

#include "base/Result.hpp"

namespace base {

// Gives the file open at `to` every extended attribute of the one open at `from`. A file
// system without extended attributes has none to copy. The error names the attribute and the
// file ("copy security.selinux to /etc/docker/daemon.json: operation not permitted").
Status CopyExtendedAttributes(int from, int to, std::string_view shownPath);

}  // namespace base
