# Writes the completion script that the built program prints for one shell.
# usage: cmake -DPROGRAM=path -DSHELL_NAME=bash|zsh|fish -DOUTPUT=path [-DEMULATOR=words]
#        -P WriteCompletion.cmake
# EMULATOR, in a cross build, is the command that runs the target's programs, its words joined
# by "|".
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(
  COMMAND ${emulator} "${PROGRAM}" completion "${SHELL_NAME}"
  OUTPUT_FILE "${OUTPUT}.tmp"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME} failed: ${status}")
endif()
file(SIZE "${OUTPUT}.tmp" size)
if(size EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME} printed nothing")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
