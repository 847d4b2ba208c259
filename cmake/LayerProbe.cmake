# One row of cmake/LayerProbes.cmake: ALLOWED must be found with the library's include flags
# (FLAGS, one a line), and FORBIDDEN must not.
# usage: cmake -DCOMPILER=C++ -DLIBRARY=NAME -DFLAGS=FILE -DALLOWED=HEADER -DFORBIDDEN=HEADER
#          -DOUT=DIR -P LayerProbe.cmake
function(preprocess header result output)
  string(MAKE_C_IDENTIFIER "${LIBRARY} ${header}" stem)
  set(probe ${OUT}/${stem}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++20 -E -o /dev/null @${FLAGS} ${probe}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  set(${result} ${status} PARENT_SCOPE)
  set(${output} "${errors}" PARENT_SCOPE)
endfunction()

preprocess(${ALLOWED} status errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ALLOWED} should be found, and is not:\n${errors}")
endif()
preprocess(${FORBIDDEN} status errors)
if(status EQUAL 0)
  message(FATAL_ERROR "${FORBIDDEN} should not be found, and is")
endif()
if(NOT errors MATCHES "${FORBIDDEN}: No such file or directory")
  message(FATAL_ERROR "${FORBIDDEN} failed for another reason:\n${errors}")
endif()
