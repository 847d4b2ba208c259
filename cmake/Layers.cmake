# One static library per layer of src/ (docs/ARCHITECTURE.md). A layer's sources see only the
# headers of the layers it names in DEPENDS, and of theirs in turn: each library publishes a
# directory that holds one link, <name> -> src/<name>, so `#include "app/..."` in a layer that may
# not use app fails to compile instead of quietly working.
function(zorvo_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "DEPENDS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  set(headers ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${headers})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${headers}/${name} SYMBOLIC)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${headers})
  target_link_libraries(${name} PUBLIC ${LAYER_DEPENDS} zorvo_sanitizers PRIVATE zorvo_warnings)
endfunction()
