# Warning and sanitizer settings shared by every target, as interface targets.
add_library(zorvo_warnings INTERFACE)
target_compile_options(zorvo_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Werror=return-type)

add_library(zorvo_sanitizers INTERFACE)
if(ZORVO_SANITIZE)
  target_compile_options(zorvo_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zorvo_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
