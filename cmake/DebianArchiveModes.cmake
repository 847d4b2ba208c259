# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS): gives each member
# of the package's ar archive (debian-binary, control.tar.*, data.tar.*) the mode 0644. CPack
# writes each member with the mode of the file it staged, which the builder's umask decided, so
# that one field of every member header would otherwise make two packages of one commit differ.
#
# An ar member header is 60 bytes: name (16), date (12), uid (6), gid (6), mode (8, octal
# text), size (10, decimal text) and "`\n"; a member's data follows, padded to an even length.
# dpkg reads none of these modes.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" length)
  set(offset 8)  # after "!<arch>\n"
  while(offset LESS length)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    math(EXPR mode_offset "${offset} + 40")
    execute_process(
      COMMAND printf "%-8s" 100644
      COMMAND dd "of=${package}" bs=1 seek=${mode_offset} conv=notrunc status=none
      COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
