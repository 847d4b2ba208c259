# The same commit builds the same bytes wherever it is checked out: source paths that reach the
# program (through __FILE__ in assertions, for one) are written relative to the source tree.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
