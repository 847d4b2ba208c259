# The licence notices of what the programs are made of, written at configuration time from the
# project's LICENSE and from the copyright files of the Debian packages the build takes them
# from, so that they follow those packages:
#   ${CMAKE_BINARY_DIR}/copyright  Debian's machine-readable copyright file of the package, whose
#                                  program links OpenSSL, zlib and the C and C++ libraries as
#                                  Debian's shared libraries and has Boost and nlohmann-json
#                                  compiled in;
#   ${CMAKE_BINARY_DIR}/LICENSES   the notices and full licence texts for the static programs,
#                                  which have all of them linked in, beside them in dist/.
# Needs ZORVO_MAINTAINER and ZORVO_HOMEPAGE.

set(ZORVO_LICENSE_DIR /usr/share/common-licenses)

# Each component, one a line: a key, its name, its DEP-5 licence, the Debian development
# package whose copyright file is read (the same text as its library package's), the files of
# the package the program is made from (the DEP-5 paragraph's Files), and how the packaged
# program uses them. No field holds a semicolon.
set(ZORVO_COMPONENTS
  "openssl|OpenSSL|Apache-2.0|libssl-dev|/usr/include/openssl/* /usr/lib/*/libssl.so.3\n /usr/lib/*/libcrypto.so.3|Linked with Debian's libssl3"
  "zlib|zlib|Zlib|zlib1g-dev|/usr/include/zlib.h /usr/include/zconf.h /usr/lib/*/libz.so.1|Linked with Debian's zlib1g"
  "glibc|GNU C Library|LGPL-2.1+|libc6-dev|/usr/include/*.h /usr/lib/*/libc.so.6 /usr/lib/*/libm.so.6|Linked with Debian's libc6"
  "gcc|GNU C++ Library and GCC run-time library|GPL-3+ with GCC-exception-3.1 exception|libstdc++-12-dev|/usr/include/c++/* /usr/lib/*/libstdc++.so.6\n /usr/lib/*/libgcc_s.so.1|Linked with Debian's libstdc++6 and\n libgcc-s1, the parts of its headers that the program uses compiled in"
  "boost|Boost (Asio, Beast and the headers they use)|BSL-1.0|libboost1.74-dev|/usr/include/boost/*|Compiled in, the libraries being headers only"
  "json|nlohmann-json|Expat|nlohmann-json3-dev|/usr/include/nlohmann/*|Compiled in, the library being headers only")

# _zorvo_debian_copyright(PACKAGE OUT): the copyright file of an installed Debian package.
function(_zorvo_debian_copyright package out)
  set(path /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing: the licence notices are taken from the copyright "
            "files of the build's Debian packages (install ${package})")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(READ ${path} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# _zorvo_common_license(NAME OUT): the full text of a licence Debian keeps in common-licenses.
function(_zorvo_common_license name out)
  set(path ${ZORVO_LICENSE_DIR}/${name})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing (Debian's base-files has it)")
  endif()
  file(READ ${path} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# _zorvo_between(TEXT FIRST LAST OUT): the part of TEXT from FIRST to LAST, both included.
function(_zorvo_between text first last out)
  string(FIND "${text}" "${first}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "a Debian copyright file lacks \"${first}\"")
  endif()
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "${last}" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "a Debian copyright file lacks \"${last}\" after \"${first}\"")
  endif()
  string(LENGTH "${last}" length)
  math(EXPR end "${end} + ${length}")
  string(SUBSTRING "${rest}" 0 ${end} part)
  set(${out} "${part}" PARENT_SCOPE)
endfunction()

# _zorvo_files_star_copyright(TEXT OUT): the Copyright field of the "Files: *" paragraph of a
# machine-readable copyright file, its lines after the first indented by one space.
function(_zorvo_files_star_copyright text out)
  if(NOT text MATCHES "\nFiles: *\\*\nCopyright:[ \t]*([^\n]*(\n[ \t]+[^\n]*)*)\nLicense:")
    message(FATAL_ERROR "a Debian copyright file has no \"Files: *\" paragraph with a Copyright field")
  endif()
  string(REGEX REPLACE "\n[ \t]+" "\n " field "${CMAKE_MATCH_1}")
  set(${out} "${field}" PARENT_SCOPE)
endfunction()

# _zorvo_dep5_text(TEXT OUT): TEXT as the continuation lines of a DEP-5 field: each line one space
# in, an empty line a lone ".".
function(_zorvo_dep5_text text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# _zorvo_write_if_changed(PATH TEXT): a file the build depends on keeps its time when its text
# stays the same.
function(_zorvo_write_if_changed path text)
  file(WRITE ${path}.new "${text}")
  configure_file(${path}.new ${path} COPYONLY)
  file(REMOVE ${path}.new)
endfunction()

# The project's own licence: LICENSE, the MIT licence with one copyright line.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ZORVO_LICENSE)
if(NOT ZORVO_LICENSE MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(ZORVO_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
_zorvo_dep5_text("${CMAKE_MATCH_2}" ZORVO_LICENSE_BODY)

# ZORVO_NOTICE_<key>: the copyright file of each component's package.
foreach(component IN LISTS ZORVO_COMPONENTS)
  string(REPLACE "|" ";" fields "${component}")
  list(GET fields 0 key)
  list(GET fields 3 package)
  _zorvo_debian_copyright(${package} ZORVO_NOTICE_${key})
endforeach()

# ---- the package's copyright file -------------------------------------------------------------

# The holders: those of the "Files: *" paragraph where Debian's file is machine-readable.
foreach(key openssl zlib boost json)
  _zorvo_files_star_copyright("${ZORVO_NOTICE_${key}}" holders_${key})
endforeach()
set(holders_glibc "Free Software Foundation, Inc., and the authors named in\n Debian's libc6 copyright file")
set(holders_gcc "Free Software Foundation, Inc.")

_zorvo_between("${ZORVO_NOTICE_zlib}" "This software is provided 'as-is'"
  "3. This notice may not be removed or altered from any source distribution." zlib_text)
_zorvo_between("${ZORVO_NOTICE_boost}" "Boost Software License - Version 1.0"
  "OTHER DEALINGS IN THE SOFTWARE." boost_text)
string(REGEX REPLACE "\n \\.?" "\n" boost_text "${boost_text}")
_zorvo_between("${ZORVO_NOTICE_gcc}" "GCC RUNTIME LIBRARY EXCEPTION"
  "requirements of the license of GCC." gcc_exception)

string(CONCAT copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "Upstream-Contact: ${ZORVO_MAINTAINER}\n"
  "Source: ${ZORVO_HOMEPAGE}\n"
  "Comment: usr/bin/zorvo-helper is this project's code with the header-only\n"
  " libraries Boost.Asio, Boost.Beast and nlohmann-json compiled in, linked\n"
  " against Debian's shared OpenSSL, zlib, GNU C library and GNU C++ library.\n"
  " The paragraphs after the first name those components by the files of\n"
  " Debian's packages that the program is built from or linked with.\n"
  "\n"
  "Files: *\n"
  "Copyright: ${ZORVO_COPYRIGHT_HOLDER}\n"
  "License: Expat\n"
  "${ZORVO_LICENSE_BODY}\n")
foreach(component IN LISTS ZORVO_COMPONENTS)
  string(REPLACE "|" ";" fields "${component}")
  list(GET fields 0 key)
  list(GET fields 1 name)
  list(GET fields 2 license)
  list(GET fields 3 package)
  list(GET fields 4 files)
  list(GET fields 5 use)
  string(APPEND copyright "\n"
    "Files: ${files}\n"
    "Copyright: ${holders_${key}}\n"
    "License: ${license}\n"
    "Comment: ${name}, from\n"
    " Debian's ${package}. ${use}.\n")
endforeach()

_zorvo_dep5_text("${zlib_text}" zlib_text)
_zorvo_dep5_text("${boost_text}" boost_text)
_zorvo_dep5_text("${gcc_exception}" gcc_exception)
string(APPEND copyright "\n"
  "License: Apache-2.0\n"
  " On Debian systems, the complete text of the Apache License, Version 2.0,\n"
  " can be found in /usr/share/common-licenses/Apache-2.0.\n"
  "\n"
  "License: Zlib\n"
  "${zlib_text}\n"
  "\n"
  "License: LGPL-2.1+\n"
  " This library is free software; you can redistribute it and/or modify it\n"
  " under the terms of the GNU Lesser General Public License as published by\n"
  " the Free Software Foundation; either version 2.1 of the License, or (at\n"
  " your option) any later version.\n"
  " .\n"
  " On Debian systems, the complete text of the GNU Lesser General Public\n"
  " License, version 2.1, can be found in /usr/share/common-licenses/LGPL-2.1.\n"
  "\n"
  "License: GPL-3+ with GCC-exception-3.1 exception\n"
  " This library is free software; you can redistribute it and/or modify it\n"
  " under the terms of the GNU General Public License as published by the Free\n"
  " Software Foundation; either version 3, or (at your option) any later\n"
  " version, with version 3.1 of the GCC Runtime Library Exception, whose text\n"
  " follows.\n"
  " .\n"
  " On Debian systems, the complete text of the GNU General Public License,\n"
  " version 3, can be found in /usr/share/common-licenses/GPL-3.\n"
  " .\n"
  "${gcc_exception}\n"
  "\n"
  "License: BSL-1.0\n"
  "${boost_text}\n")
_zorvo_write_if_changed(${CMAKE_BINARY_DIR}/copyright "${copyright}")

# ---- the static programs' LICENSES -------------------------------------------------------------

_zorvo_common_license(Apache-2.0 apache_text)
_zorvo_common_license(LGPL-2.1 lgpl_text)
_zorvo_common_license(GPL-3 gpl_text)

set(rule "================================================================================")
string(CONCAT licenses
  "Licences of zorvo-helper-linux-amd64 and zorvo-helper-linux-arm64\n"
  "\n"
  "Each of the two programs is zorvo-helper, under the MIT licence (first below),\n"
  "with these libraries linked in, from Debian 12's packages (for arm64, the C and\n"
  "C++ libraries of libc6-dev-arm64-cross and libstdc++-12-dev-arm64-cross, made\n"
  "from the same sources):\n"
  "\n")
foreach(component IN LISTS ZORVO_COMPONENTS)
  string(REPLACE "|" ";" fields "${component}")
  list(GET fields 1 name)
  list(GET fields 2 license)
  list(GET fields 3 package)
  string(APPEND licenses "  ${name}\n      ${license}, from ${package}\n")
endforeach()
string(APPEND licenses
  "\n"
  "Below, each library's notice is the copyright file of its Debian package as\n"
  "Debian ships it (of Boost's, the paragraph that covers the whole library, and\n"
  "its licence), and at the end come the full texts of the licences those files\n"
  "refer to.\n"
  "\n"
  "The program's sources are the release's zorvo-helper-VERSION-source.tar.gz;\n"
  "those of the libraries are Debian's source packages openssl, zlib, glibc,\n"
  "gcc-12, boost1.74 and nlohmann-json3. To link the program with a changed C\n"
  "library, as the GNU Lesser General Public License allows, build it from that\n"
  "archive (./release.sh) against the changed library.\n")

_zorvo_between("${ZORVO_NOTICE_boost}" "Files: *\n" "\n\n" boost_whole)
_zorvo_between("${ZORVO_NOTICE_boost}" "License: BSL-1.0\n Boost Software License"
  "OTHER DEALINGS IN THE SOFTWARE.\n" boost_license)
foreach(part
    "zorvo-helper|${ZORVO_LICENSE}"
    "OpenSSL (Debian's libssl-dev copyright file)|${ZORVO_NOTICE_openssl}"
    "zlib (Debian's zlib1g-dev copyright file)|${ZORVO_NOTICE_zlib}"
    "GNU C Library (Debian's libc6-dev copyright file)|${ZORVO_NOTICE_glibc}"
    "GNU C++ Library and GCC run-time library (Debian's libstdc++-12-dev copyright file)|${ZORVO_NOTICE_gcc}"
    "Boost (from Debian's libboost1.74-dev copyright file)|${boost_whole}${boost_license}"
    "nlohmann-json (Debian's nlohmann-json3-dev copyright file)|${ZORVO_NOTICE_json}"
    "Apache License, Version 2.0 (/usr/share/common-licenses/Apache-2.0)|${apache_text}"
    "GNU Lesser General Public License, version 2.1 (/usr/share/common-licenses/LGPL-2.1)|${lgpl_text}"
    "GNU General Public License, version 3 (/usr/share/common-licenses/GPL-3)|${gpl_text}")
  string(FIND "${part}" "|" bar)
  string(SUBSTRING "${part}" 0 ${bar} title)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${part}" ${bar} -1 text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(APPEND licenses "\n${rule}\n${title}\n${rule}\n\n${text}\n")
endforeach()
_zorvo_write_if_changed(${CMAKE_BINARY_DIR}/LICENSES "${licenses}")
