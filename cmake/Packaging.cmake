# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it: the
# program, its bash, zsh and fish completion files and its manual page.

# The completion scripts are what the built program prints, so they always match its commands.
set(ZORVO_COMPLETION_DIR ${CMAKE_BINARY_DIR}/completions)
set(ZORVO_COMPLETIONS
  bash ${ZORVO_COMPLETION_DIR}/zorvo-helper
  zsh ${ZORVO_COMPLETION_DIR}/_zorvo-helper
  fish ${ZORVO_COMPLETION_DIR}/zorvo-helper.fish)
set(ZORVO_COMPLETION_FILES)
while(ZORVO_COMPLETIONS)
  list(POP_FRONT ZORVO_COMPLETIONS shell file)
  add_custom_command(
    OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORVO_COMPLETION_DIR}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:zorvo-helper> -DSHELL_NAME=${shell}
            "-DEMULATOR=$<JOIN:${CMAKE_CROSSCOMPILING_EMULATOR},|>"
            -DOUTPUT=${file} -P ${PROJECT_SOURCE_DIR}/cmake/WriteCompletion.cmake
    DEPENDS zorvo-helper ${PROJECT_SOURCE_DIR}/cmake/WriteCompletion.cmake
    COMMENT "Writing the ${shell} completion script"
    VERBATIM)
  list(APPEND ZORVO_COMPLETION_FILES ${file})
endwhile()

# The page carries the project's version. Debian installs manual pages compressed; -n keeps
# the archive free of a time stamp.
configure_file(docs/zorvo-helper.1 ${CMAKE_BINARY_DIR}/zorvo-helper.1 @ONLY)
set(ZORVO_MAN_PAGE ${CMAKE_BINARY_DIR}/zorvo-helper.1.gz)
add_custom_command(
  OUTPUT ${ZORVO_MAN_PAGE}
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/zorvo-helper.1 > ${ZORVO_MAN_PAGE}
  DEPENDS ${CMAKE_BINARY_DIR}/zorvo-helper.1
  COMMENT "Compressing the manual page")

add_custom_target(zorvo_install_files ALL DEPENDS ${ZORVO_COMPLETION_FILES} ${ZORVO_MAN_PAGE})

install(TARGETS zorvo-helper RUNTIME DESTINATION bin)
install(FILES ${ZORVO_COMPLETION_DIR}/zorvo-helper DESTINATION share/bash-completion/completions)
install(FILES ${ZORVO_COMPLETION_DIR}/zorvo-helper.fish
        DESTINATION share/fish/vendor_completions.d)
install(FILES ${ZORVO_MAN_PAGE} DESTINATION share/man/man1)
# zsh looks in share/zsh/site-functions under its own prefix, but Debian's zsh reads packaged
# completions only from /usr/share/zsh/vendor-completions. The prefix is known only at install
# time (CPack installs to /usr whatever the build was configured with), so decide then.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(zorvo_zsh_dir share/zsh/vendor-completions)
  else()
    set(zorvo_zsh_dir share/zsh/site-functions)
  endif()
  file(INSTALL \"${ZORVO_COMPLETION_DIR}/_zorvo-helper\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${zorvo_zsh_dir}\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvo-helper)
set(CPACK_PACKAGE_VENDOR "Quelm")
set(CPACK_PACKAGE_CONTACT "Quelm <support@quelm.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sets Docker up to use the Quelm registry mirror")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "zorvo-helper puts the Quelm Docker Hub mirror into the configuration of the running Docker\n"
  "daemon or takes it out again, restarts Docker on request, and writes the credentials of a\n"
  "Quelm account for the service's mirror hosts into the Docker client's config.json.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# CPack names the build machine's architecture; a cross build packages for its target.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quelm.example/")
# The C library is the only shared library the program links; dpkg-shlibdeps states its version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time, and only for the account check: every other command works
# without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
