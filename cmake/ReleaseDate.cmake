# What the packaging takes from CHANGELOG.md and from dates: the newest release's version and
# date, and the conversions of a date into the forms Debian's files and CPack need.

# Sets ZORVO_RELEASE_VERSION and ZORVO_RELEASE_DATE (YYYY-MM-DD) from the first release heading
# ("## [1.1.0] - 2026-12-20") of the changelog at path.
function(zorvo_read_release path)
  file(READ "${path}" text)
  if(NOT text MATCHES "\n## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\n")
    message(FATAL_ERROR "${path} has no release heading such as \"## [1.0.0] - 2026-01-31\"")
  endif()
  set(ZORVO_RELEASE_VERSION "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(ZORVO_RELEASE_DATE "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# Sets out_days to the days from 1970-01-01 to the date (YYYY-MM-DD) and out_weekday to its
# English day name, by the usual conversion of a proleptic Gregorian date.
function(zorvo_date_days date out_days out_weekday)
  string(REGEX MATCH "^([0-9]+)-0*([0-9]+)-0*([0-9]+)$" matched "${date}")
  if(NOT matched)
    message(FATAL_ERROR "not a date in the form YYYY-MM-DD: ${date}")
  endif()
  set(y ${CMAKE_MATCH_1})
  set(m ${CMAKE_MATCH_2})
  set(d ${CMAKE_MATCH_3})
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  # Days since 0000-03-01, then since 1970-01-01.
  math(EXPR days "365 * ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * ${m} + 2) / 5 + ${d} - 1 - 719468")
  math(EXPR index "(${days} + 4) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${index} weekday)
  set(${out_days} ${days} PARENT_SCOPE)
  set(${out_weekday} ${weekday} PARENT_SCOPE)
endfunction()
