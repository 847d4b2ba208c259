# Compile and link hardening for every target the project builds, as Debian builds its
# packages: a stack protector, fortified C library calls, stack clash and control-flow
# protection, position-independent code, and the relocations read-only after start-up (full
# RELRO with BIND_NOW). Whether the program links its libraries statically is decided where
# the program is defined.
add_library(zorvo_hardening INTERFACE)
target_compile_options(zorvo_hardening INTERFACE
  -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_compile_options(zorvo_hardening INTERFACE -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  target_compile_options(zorvo_hardening INTERFACE -mbranch-protection=standard)
endif()
# _FORTIFY_SOURCE works only with the optimiser on, and the sanitizers check the same calls in
# their own way. Undefining it first keeps a compiler that predefines it from warning.
if(NOT ZORVO_SANITIZE AND NOT ZORVO_FUZZ)
  target_compile_options(zorvo_hardening INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
endif()
target_link_options(zorvo_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

# Every target defined from here on gets the flags, whichever library of the project it is.
link_libraries(zorvo_hardening)
