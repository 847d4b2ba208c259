# The same commit builds the same bytes wherever it is checked out and built: paths that reach
# the program (through __FILE__ in assertions, for one) are written relative to the source and
# the build tree. The layers' headers are seen through links in the build tree.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
