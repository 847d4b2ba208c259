# One static library per layer of src/ (docs/ARCHITECTURE.md). A layer's sources see only the
# headers of the layers it names in DEPENDS, and of theirs in turn: each library publishes a
# directory that holds one link, <name> -> src/<name>, so `#include "app/..."` in a layer that may
# not use app fails to compile instead of quietly working.
#
# A layer with floors of its own (app, cli) says IN_PARTS and is then declared part by part
# with zorvo_layer_part. Each part is a library of its own that publishes only its own files,
# through links of the same form (<layer>/<path> -> src/<layer>/<path>), and its sources see
# only the parts and layers it names, so a wrong include inside the layer fails to compile too.
# The layer itself is then an interface library: it links every part and publishes the whole
# directory to the layers above it.
function(zorvo_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "IN_PARTS" "" "DEPENDS")
  set(headers ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${headers})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${headers}/${name} SYMBOLIC)
  if(LAYER_IN_PARTS)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${headers})
    target_link_libraries(${name} INTERFACE ${LAYER_DEPENDS})
    set_property(TARGET ${name} PROPERTY ZORVO_LAYER_DEPENDS ${LAYER_DEPENDS})
    set_property(TARGET ${name} PROPERTY ZORVO_LAYER_FILES)
    # Once the directory has declared its parts, every file of the layer must belong to one.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _zorvo_check_parts [[${name}]])")
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${headers})
  target_link_libraries(${name} PUBLIC ${LAYER_DEPENDS} zorvo_sanitizers PRIVATE zorvo_warnings)
endfunction()

# zorvo_layer_part(LAYER PART FILES PATH... [DEPENDS TARGET...]): the library LAYER.PART of a
# layer declared IN_PARTS. A PATH, relative to src/LAYER, is a directory (the part holds all of
# it) or the stem of a header and its source (Parser: Parser.hpp and Parser.cpp). DEPENDS names
# parts of the same layer (LAYER.OTHER) and layers that LAYER itself may use. A part without
# sources still compiles each of its headers alone, with only what the part may see.
function(zorvo_layer_part layer part)
  cmake_parse_arguments(PARSE_ARGV 2 PART "" "" "FILES;DEPENDS")
  set(target ${layer}.${part})
  get_target_property(allowed ${layer} ZORVO_LAYER_DEPENDS)
  foreach(dependency IN LISTS PART_DEPENDS)
    if(NOT dependency MATCHES "^${layer}[.]" AND NOT dependency IN_LIST allowed)
      message(FATAL_ERROR "${target} depends on ${dependency}, which ${layer} may not use")
    endif()
  endforeach()
  set(root ${PROJECT_SOURCE_DIR}/src/${layer})
  set(headers ${CMAKE_BINARY_DIR}/layers/${target})
  # Made afresh, so that a file that left the part leaves no link behind.
  file(REMOVE_RECURSE ${headers})
  set(owned)
  foreach(path IN LISTS PART_FILES)
    get_filename_component(parent ${headers}/${layer}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(IS_DIRECTORY ${root}/${path})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/${path}/*.cpp ${root}/${path}/*.hpp)
      file(CREATE_LINK ${root}/${path} ${headers}/${layer}/${path} SYMBOLIC)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${root}/${path}.cpp ${root}/${path}.hpp)
      if(NOT found)
        message(FATAL_ERROR "${target}: src/${layer}/${path} is neither a directory nor a file")
      endif()
      if(EXISTS ${root}/${path}.hpp)
        file(CREATE_LINK ${root}/${path}.hpp ${headers}/${layer}/${path}.hpp SYMBOLIC)
      endif()
    endif()
    list(APPEND owned ${found})
  endforeach()
  set_property(TARGET ${layer} APPEND PROPERTY ZORVO_LAYER_FILES ${owned})
  set(sources ${owned})
  list(FILTER sources INCLUDE REGEX "[.]cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${headers})
    target_link_libraries(${target} PUBLIC ${PART_DEPENDS} zorvo_sanitizers PRIVATE zorvo_warnings)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${headers})
    target_link_libraries(${target} INTERFACE ${PART_DEPENDS})
    set(checks)
    foreach(header IN LISTS owned)
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR}/src ${header})
      string(MAKE_C_IDENTIFIER ${shown} stem)
      set(check ${CMAKE_CURRENT_BINARY_DIR}/${target}-headers/${stem}.cpp)
      file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${shown}\"\n")
      list(APPEND checks ${check})
    endforeach()
    add_library(${target}.headers OBJECT ${checks})
    target_link_libraries(${target}.headers PRIVATE ${target} zorvo_sanitizers zorvo_warnings)
  endif()
  target_link_libraries(${layer} INTERFACE ${target})
endfunction()

function(_zorvo_check_parts layer)
  file(GLOB_RECURSE files ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp
       ${PROJECT_SOURCE_DIR}/src/${layer}/*.hpp)
  get_target_property(owned ${layer} ZORVO_LAYER_FILES)
  # Each file is taken off the parts' list once; what is left was claimed twice.
  foreach(file IN LISTS files)
    list(FIND owned ${file} index)
    if(index EQUAL -1)
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
      message(FATAL_ERROR "${shown} belongs to no part of ${layer} (src/${layer}/CMakeLists.txt)")
    endif()
    list(REMOVE_AT owned ${index})
  endforeach()
  if(owned)
    list(TRANSFORM owned REPLACE "^${PROJECT_SOURCE_DIR}/" "")
    list(JOIN owned ", " twice)
    message(FATAL_ERROR "in two parts of ${layer}: ${twice}")
  endif()
endfunction()
