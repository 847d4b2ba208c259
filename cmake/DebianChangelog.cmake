# Writes the Debian form of CHANGELOG.md: one entry per release, newest first, each bullet a
# "  * " item, the release date in the trailer line. Fails on a line wider than 80 columns, which
# Debian's tools reject.
# A development build (DEVELOPMENT_VERSION given, DEVELOPMENT_DATE in the changelog's form) gets
# an entry of its own first, pointing to the changes not yet released.
# usage: cmake -DINPUT=CHANGELOG.md -DOUTPUT=path -DPACKAGE=name -DMAINTAINER="Name <mail>"
#        [-DDEVELOPMENT_VERSION=version -DDEVELOPMENT_DATE="Tue, 5 Jan 2027 03:50:52 +0000"]
#        -P DebianChangelog.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseDate.cmake)

file(READ "${INPUT}" text)
# The link references at the end are no part of any entry.
string(REGEX REPLACE "\n\\[[^]\n]+\\]: [^\n]*" "" text "${text}")
set(heading "\n## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - ([0-9-]+)\n")
string(REGEX MATCHALL "${heading}" headings "${text}")
if(NOT headings)
  message(FATAL_ERROR "${INPUT} holds no release")
endif()

# Debian wants every entry dated after the one below it, while CHANGELOG.md dates releases by
# the day: releases of one day are placed a minute apart, in their order, the oldest at midnight.
set(dates "")
foreach(line IN LISTS headings)
  string(REGEX MATCH "${heading}" matched "${line}")
  list(APPEND dates ${CMAKE_MATCH_2})
endforeach()

set(out "")
if(DEVELOPMENT_VERSION)
  string(REGEX MATCH "${heading}" matched "${text}")
  # UNRELEASED: Debian's name for an entry of no release.
  string(APPEND out "${PACKAGE} (${DEVELOPMENT_VERSION}) UNRELEASED; urgency=medium\n\n"
         "  * A development build, not a release: its changes since ${CMAKE_MATCH_1} are\n"
         "    those listed under \"Unreleased\" in CHANGELOG.md.\n\n"
         " -- ${MAINTAINER}  ${DEVELOPMENT_DATE}\n\n")
endif()
set(index 0)
foreach(line IN LISTS headings)
  string(REGEX MATCH "${heading}" matched "${line}")
  set(version ${CMAKE_MATCH_1})
  set(date ${CMAKE_MATCH_2})
  # The entry's text runs from its heading to the next release heading.
  string(FIND "${text}" "${line}" start)
  string(LENGTH "${line}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${text}" ${start} -1 body)
  string(REGEX REPLACE "\n## \\[.*" "" body "\n${body}")
  # "### Added" and the like group the items on the web page; Debian's entry is one list.
  string(REGEX REPLACE "\n### [^\n]*" "" body "${body}")
  string(REGEX REPLACE "\n  ([^\n])" "\n    \\1" body "${body}")
  string(REGEX REPLACE "\n- " "\n  * " body "${body}")
  string(REGEX REPLACE "\n\n+" "\n" body "${body}")
  string(STRIP "${body}" body)

  list(SUBLIST dates ${index} -1 same_day_or_older)
  list(FILTER same_day_or_older INCLUDE REGEX "^${date}$")
  list(LENGTH same_day_or_older minute)
  math(EXPR minute "${minute} - 1")
  math(EXPR index "${index} + 1")
  string(REGEX REPLACE "^([0-9])$" "0\\1" minute "${minute}")

  zorvo_date_days(${date} days weekday)
  string(REGEX MATCH "^([0-9]+)-0*([0-9]+)-0*([0-9]+)$" matched "${date}")
  set(year ${CMAKE_MATCH_1})
  set(day ${CMAKE_MATCH_3})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${CMAKE_MATCH_2} - 1")
  list(GET months ${month_index} month)

  string(APPEND out "${PACKAGE} (${version}) unstable; urgency=medium\n\n  ${body}\n\n"
         " -- ${MAINTAINER}  ${weekday}, ${day} ${month} ${year} 00:${minute}:00 +0000\n\n")
endforeach()
string(REGEX REPLACE "\n\n$" "\n" out "${out}")

string(REPEAT "[^\n]" 81 too_wide)
if(out MATCHES "${too_wide}")
  message(FATAL_ERROR "${INPUT}: a line of the Debian changelog would be wider than 80 columns")
endif()
file(WRITE "${OUTPUT}" "${out}")
