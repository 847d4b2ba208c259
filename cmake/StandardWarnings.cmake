# Warning and sanitizer settings shared by every target, as interface targets.
add_library(zorvo_warnings INTERFACE)
target_compile_options(zorvo_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Werror=return-type)

# Warnings as errors, as the test stages build: the compilers' warnings, and every message of
# a link. A static link's messages are judged by cmake/link-static.sh, which knows the notes of
# glibc that do not apply (Static.cmake); every other link gets ld's own --fatal-warnings.
option(ZORVO_WERROR "Treat compiler and linker warnings as errors" OFF)
if(ZORVO_WERROR)
  target_compile_options(zorvo_warnings INTERFACE -Werror)
  target_link_options(zorvo_warnings INTERFACE
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:CXX_LINKER_LAUNCHER>>>:-Wl,--fatal-warnings>")
endif()

add_library(zorvo_sanitizers INTERFACE)
if(ZORVO_SANITIZE)
  # The sanitizers' checks change what GCC's flow analysis sees, and it then reports
  # maybe-uninitialized for values that are always set (boost::optional inside Beast's parser);
  # the release build keeps the warning.
  target_compile_options(zorvo_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    -Wno-maybe-uninitialized)
  target_link_options(zorvo_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
