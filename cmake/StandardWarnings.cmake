# Warning and sanitizer settings shared by every target, as interface targets.
add_library(zorvo_warnings INTERFACE)
target_compile_options(zorvo_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Werror=return-type)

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
