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

# The release named first in CHANGELOG.md is the one being built: its date dates the manual page
# and the package, and its version must be the project's.
include(${PROJECT_SOURCE_DIR}/cmake/ReleaseDate.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE)
zorvo_read_release(${PROJECT_SOURCE_DIR}/CHANGELOG.md)
if(NOT ZORVO_RELEASE_VERSION VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md names ${ZORVO_RELEASE_VERSION} first, the project is ${PROJECT_VERSION}")
endif()

# The page carries the project's version and the release date. Debian installs manual pages
# and changelogs compressed; -n keeps the archive free of a time stamp.
configure_file(docs/zorvo-helper.1.in ${CMAKE_BINARY_DIR}/zorvo-helper.1 @ONLY)
set(ZORVO_MAN_PAGE ${CMAKE_BINARY_DIR}/zorvo-helper.1.gz)
add_custom_command(
  OUTPUT ${ZORVO_MAN_PAGE}
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/zorvo-helper.1 > ${ZORVO_MAN_PAGE}
  DEPENDS ${CMAKE_BINARY_DIR}/zorvo-helper.1
  COMMENT "Compressing the manual page")

set(ZORVO_MAINTAINER "Quelm <support@quelm.example>")
set(ZORVO_HOMEPAGE "https://quelm.example/")
set(ZORVO_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${ZORVO_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${CMAKE_BINARY_DIR}/changelog -DPACKAGE=${PROJECT_NAME}
          -DMAINTAINER=${ZORVO_MAINTAINER} -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
  COMMAND gzip -9n -f ${CMAKE_BINARY_DIR}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
          ${PROJECT_SOURCE_DIR}/cmake/ReleaseDate.cmake
  COMMENT "Writing the Debian changelog"
  VERBATIM)

# Debian's machine-readable copyright file, with the licence text of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ZORVO_LICENSE)
if(NOT ZORVO_LICENSE MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(ZORVO_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" ZORVO_LICENSE_BODY "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " ZORVO_LICENSE_BODY " ${ZORVO_LICENSE_BODY}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/copyright CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@
Upstream-Contact: @ZORVO_MAINTAINER@
Source: @ZORVO_HOMEPAGE@

Files: *
Copyright: @ZORVO_COPYRIGHT_HOLDER@
License: Expat
@ZORVO_LICENSE_BODY@
]] @ONLY)

add_custom_target(zorvo_install_files ALL
  DEPENDS ${ZORVO_COMPLETION_FILES} ${ZORVO_MAN_PAGE} ${ZORVO_CHANGELOG})

install(TARGETS zorvo-helper RUNTIME DESTINATION bin)
# A stripped install (CPack's) also drops the compilers' notes, which the program never reads.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(
      COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zorvo-helper\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
")
install(FILES ${ZORVO_COMPLETION_DIR}/zorvo-helper DESTINATION share/bash-completion/completions)
install(FILES ${ZORVO_COMPLETION_DIR}/zorvo-helper.fish
        DESTINATION share/fish/vendor_completions.d)
install(FILES ${ZORVO_MAN_PAGE} DESTINATION share/man/man1)
# What lintian says of any static program, answered once (the file says why).
install(FILES ${PROJECT_SOURCE_DIR}/cmake/zorvo-helper.lintian-overrides
        DESTINATION share/lintian/overrides RENAME zorvo-helper)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${ZORVO_CHANGELOG}
        DESTINATION share/doc/${PROJECT_NAME})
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
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "Quelm")
set(CPACK_PACKAGE_CONTACT "${ZORVO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Docker set-up helper for the Quelm registry mirror")
# Debian shows the description in 80 columns; each line here is at most 79 wide.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "zorvo-helper puts the Quelm Docker Hub mirror first in the configuration of\n"
  "the running Docker daemon, or takes it out again, and restarts Docker when\n"
  "asked. It also checks a Quelm account and writes its credentials for the\n"
  "service's mirror hosts into the Docker client's config.json.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# CPack names the build machine's architecture; a cross build packages for its target.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZORVO_HOMEPAGE}")
# The release program is static; a sanitizer build links the C library and the sanitizer
# runtimes, whose versions dpkg-shlibdeps states.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The program runs `bash -c` pipelines of `ps` and `grep`; grep is essential, bash too, but
# the bash completion script needs bash 4.0 (mapfile), and naming an essential package needs
# a version.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash (>= 4.0), procps")
# The account check trusts the host's certificate authorities; every other command works
# without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package holds directories of mode 0755 and files of 0644 (the program 0755) whatever the
# umask of whoever builds it, so that other users can read its documentation and completions
# and two packages of one commit are the same bytes; the two scripts say what the umask would
# otherwise decide.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StagedDirectoryModes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianArchiveModes.cmake)

# Two packages made of one commit are the same bytes: every time inside them is the commit's,
# which CPack takes from SOURCE_DATE_EPOCH. A time given by the caller wins; outside a git
# checkout it is the release date.
zorvo_date_days(${ZORVO_RELEASE_DATE} ZORVO_RELEASE_DAYS ZORVO_RELEASE_WEEKDAY)
math(EXPR ZORVO_RELEASE_EPOCH "${ZORVO_RELEASE_DAYS} * 86400")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
    OUTPUT_VARIABLE zorvo_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE zorvo_git_status ERROR_QUIET)
  if(zorvo_git_status EQUAL 0 AND zorvo_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${zorvo_commit_time}")
  else()
    set(ENV{SOURCE_DATE_EPOCH} "@ZORVO_RELEASE_EPOCH@")
  endif()
endif()
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
