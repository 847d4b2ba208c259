#include <nss.h>

#include "cmd/Cmd.hpp"

int main(int argc, char** argv) {
  // A static program must never load the host's NSS modules: they need the host's own libc,
  // and a host's "hosts: files mdns4_minimal dns" or "hesiod" line would abort the process.
  // glibc's built-in files and dns back ends serve every lookup instead.
  __nss_configure_lookup("hosts", "files dns");
  __nss_configure_lookup("passwd", "files");
  return cmd::Execute(argc, argv);
}
