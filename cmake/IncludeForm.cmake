# Every project include in src/ names its file from the top of src/ ("cli/Parser.hpp"), never
# relative to the including file ("Parser.hpp", "../Utils/Process.hpp"): a quoted include is
# looked up beside the including file first, where the layers' links cannot stop it.
# usage: cmake -DSOURCES=DIR -P IncludeForm.cmake
file(GLOB_RECURSE files ${SOURCES}/*.cpp ${SOURCES}/*.hpp)
set(wrong)
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(base|json|cli|net|app|cmd)/[^\"]*\"")
      file(RELATIVE_PATH shown ${SOURCES} ${file})
      list(APPEND wrong "src/${shown}: ${line}")
    endif()
  endforeach()
endforeach()
if(wrong)
  list(JOIN wrong "\n" shown)
  message(FATAL_ERROR "includes that do not name their file from src/:\n${shown}")
endif()
