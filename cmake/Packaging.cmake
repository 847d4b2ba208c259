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

# The release named first in CHANGELOG.md is the one being built or followed: its date dates the
# manual page and the package of a release, and its version must be the project's.
include(${PROJECT_SOURCE_DIR}/cmake/ReleaseDate.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/SourceVersion.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
zorvo_read_release(${PROJECT_SOURCE_DIR}/CHANGELOG.md)
if(NOT ZORVO_RELEASE_VERSION VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md names ${ZORVO_RELEASE_VERSION} first, the project is ${PROJECT_VERSION}")
endif()
zorvo_date_days(${ZORVO_RELEASE_DATE} ZORVO_RELEASE_DAYS ZORVO_RELEASE_WEEKDAY)
math(EXPR ZORVO_RELEASE_EPOCH "${ZORVO_RELEASE_DAYS} * 86400")

# What the sources are: the release itself, or a development build after it (SourceVersion.cmake
# says how each is named). Another commit configures the tree again at its next build (a new
# tag alone does not; release.sh configures its trees afresh every time). release.sh reads the
# cache entries.
zorvo_source_version(${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${ZORVO_RELEASE_EPOCH})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZORVO_SOURCE_FILES})
set(ZORVO_PACKAGE_VERSION "${ZORVO_PACKAGE_VERSION}" CACHE INTERNAL
  "The version of the packages and the source archive")
set(ZORVO_SOURCE_EPOCH "${ZORVO_SOURCE_EPOCH}" CACHE INTERNAL
  "The time of the sources, in seconds since 1970")
set(ZORVO_SOURCE_COMMIT "${ZORVO_SOURCE_COMMIT}" CACHE INTERNAL
  "The commit the sources are, in a git checkout")
zorvo_epoch_date(${ZORVO_SOURCE_EPOCH} ZORVO_SOURCE_DATE ZORVO_SOURCE_CHANGELOG_DATE)
if(ZORVO_IS_RELEASE)
  set(ZORVO_MANUAL_DATE ${ZORVO_RELEASE_DATE})
  set(ZORVO_DEVELOPMENT_VERSION "")
else()
  set(ZORVO_MANUAL_DATE ${ZORVO_SOURCE_DATE})
  set(ZORVO_DEVELOPMENT_VERSION ${ZORVO_PACKAGE_VERSION})
endif()
# The page's footer leaves the version the columns left of the date in the middle (34 of 80),
# too few for a development build's commit hash: the page names the build up to its number of
# commits.
string(REGEX REPLACE "\\.g[0-9a-f]+" "" ZORVO_MANUAL_VERSION "${ZORVO_PACKAGE_VERSION}")

# The page carries the version and the date of what is built. Debian installs manual pages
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
# A development build's changelog starts with an entry of its own version, so that the
# package's changelog and its control file agree.
set(ZORVO_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${ZORVO_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${CMAKE_BINARY_DIR}/changelog -DPACKAGE=${PROJECT_NAME}
          -DMAINTAINER=${ZORVO_MAINTAINER}
          -DDEVELOPMENT_VERSION=${ZORVO_DEVELOPMENT_VERSION}
          -DDEVELOPMENT_DATE=${ZORVO_SOURCE_CHANGELOG_DATE}
          -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
  COMMAND gzip -9n -f ${CMAKE_BINARY_DIR}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
          ${PROJECT_SOURCE_DIR}/cmake/ReleaseDate.cmake
  COMMENT "Writing the Debian changelog"
  VERBATIM)

# Debian's machine-readable copyright file, and the static programs' LICENSES.
include(${PROJECT_SOURCE_DIR}/cmake/Notices.cmake)

add_custom_target(zorvo_install_files ALL
  DEPENDS ${ZORVO_COMPLETION_FILES} ${ZORVO_MAN_PAGE} ${ZORVO_CHANGELOG})

# The installed program is the one linked with the system's shared libraries (CMakeLists.txt).
install(TARGETS zorvo-helper-dynamic RUNTIME DESTINATION bin)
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
# What lintian says of the program and is not so, answered once (the file says why).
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
# The packaged program links Debian's OpenSSL, zlib, C and C++ libraries (a sanitizer build also
# the sanitizer run-times): dpkg-shlibdeps names their packages and the versions the program
# needs, and Debian's security updates of them reach it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_VERSION ${ZORVO_PACKAGE_VERSION})
# The program runs `bash -c` pipelines of `ps` and `grep`; grep is essential, bash too, but
# the bash completion script needs bash 4.0 (mapfile), and naming an essential package needs
# a version.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash (>= 4.0), procps")
# The account check trusts the host's certificate authorities, which ca-certificates keeps (and
# an administrator may replace with SSL_CERT_FILE); every other command works without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package holds directories of mode 0755 and files of 0644 (the program 0755) whatever the
# umask of whoever builds it, so that other users can read its documentation and completions
# and two packages of one commit are the same bytes; the two scripts say what the umask would
# otherwise decide.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StagedDirectoryModes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianArchiveModes.cmake)

# Two packages made of one commit are the same bytes: every time inside them is the sources'
# (SourceVersion.cmake), which CPack takes from SOURCE_DATE_EPOCH. A time the caller gives when
# packing wins; an empty one counts as none. dpkg-shlibdeps looks for the libraries of the
# package's architecture, which for a cross build is not the build machine's.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake CONTENT [[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "@ZORVO_SOURCE_EPOCH@")
endif()
if(NOT "@CPACK_DEBIAN_PACKAGE_ARCHITECTURE@" STREQUAL "")
  set(ENV{DEB_HOST_ARCH} "@CPACK_DEBIAN_PACKAGE_ARCHITECTURE@")
endif()
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
