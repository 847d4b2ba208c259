# The version the packages, the manual page and the source archive carry, and the time their
# files are dated, both taken from what the sources are, never from the clock: a build can then
# be told from the release it follows, and two builds of one commit are the same bytes.
#
#   1.1.0                          the commit tagged v1.1.0 (the project's version), unchanged
#   1.1.1~dev.712.g0123456789ab    any other commit: the next patch release, "~" so that dpkg
#                                  sorts it below that release and above 1.1.0, then the
#                                  number of commits in its history (rising along a branch) and
#                                  the first 12 digits of its hash
#   ....dirty added                files changed and not committed (untracked files do not
#                                  count, as with git describe --dirty)
#
# A source archive made by release.sh has no .git; git archive wrote the version and the time
# into .tarball-version and .tarball-timestamp. Sources with neither (a copy of the files) are
# taken for a development build of no known commit: 1.1.1~dev, dated by the release date.

# zorvo_source_version(SOURCE_DIR PROJECT_VERSION FALLBACK_EPOCH) sets in the caller's scope:
#   ZORVO_PACKAGE_VERSION  the version, as above
#   ZORVO_IS_RELEASE       TRUE for a release's own version, else FALSE
#   ZORVO_SOURCE_EPOCH     seconds since 1970 for every time the build writes: the environment's
#                          SOURCE_DATE_EPOCH where it is set and not empty, else the commit's
#                          time, .tarball-timestamp's, or FALLBACK_EPOCH
#   ZORVO_SOURCE_COMMIT    the commit's full hash in a git checkout, else empty
#   ZORVO_SOURCE_FILES     the files whose change means another commit (for
#                          CMAKE_CONFIGURE_DEPENDS)
function(zorvo_source_version source_dir project_version fallback_epoch)
  if(NOT project_version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "not a version of the form 1.2.3: ${project_version}")
  endif()
  math(EXPR patch "${CMAKE_MATCH_3} + 1")
  set(next_dev "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${patch}~dev")
  set(epoch "${fallback_epoch}")
  set(head "")
  set(files "")

  _zorvo_git(toplevel "${source_dir}" rev-parse --show-toplevel)
  set(from_git FALSE)
  if(NOT toplevel AND EXISTS "${source_dir}/.git")
    # Most often a checkout of another user's that git will not read for root (its
    # safe.directory setting); the build is then no known commit's.
    message(WARNING "git cannot read the checkout ${source_dir}: the build is named "
            "${next_dev}, as sources of no known commit (git -C ${source_dir} status says why)")
  endif()
  if(toplevel)
    # The sources must be the top of their own checkout: an unpacked archive inside another
    # project's checkout would otherwise take that project's commit.
    file(REAL_PATH "${toplevel}" toplevel)
    file(REAL_PATH "${source_dir}" source_real)
    if(toplevel STREQUAL source_real)
      set(from_git TRUE)
    endif()
  endif()

  if(from_git)
    _zorvo_git(head "${source_dir}" REQUIRED rev-parse --verify HEAD)
    _zorvo_git(count "${source_dir}" REQUIRED rev-list --count HEAD)
    _zorvo_git(epoch "${source_dir}" REQUIRED log -1 --format=%ct HEAD)
    _zorvo_git(changes "${source_dir}" REQUIRED status --porcelain --untracked-files=no)
    # Missing, the tag is no error: most commits have none.
    _zorvo_git(tagged "${source_dir}" rev-parse --verify -q "refs/tags/v${project_version}^{commit}")
    string(SUBSTRING "${head}" 0 12 short)
    if(tagged STREQUAL head AND changes STREQUAL "")
      set(version "${project_version}")
    else()
      set(version "${next_dev}.${count}.g${short}")
      if(NOT changes STREQUAL "")
        string(APPEND version ".dirty")
      endif()
    endif()
    foreach(name HEAD logs/HEAD)
      _zorvo_git(path "${source_dir}" rev-parse --path-format=absolute --git-path ${name})
      if(path AND EXISTS "${path}")
        list(APPEND files "${path}")
      endif()
    endforeach()
  elseif(EXISTS "${source_dir}/.tarball-version")
    file(STRINGS "${source_dir}/.tarball-version" version LIMIT_COUNT 1)
    string(REPLACE "." "\\." escaped "${next_dev}")
    if(NOT version STREQUAL project_version AND NOT version MATCHES "^${escaped}(\\.[0-9]+\\.g[0-9a-f]+)?$")
      message(FATAL_ERROR "${source_dir}/.tarball-version names \"${version}\", which is not a "
              "version of the project's ${project_version}")
    endif()
    if(EXISTS "${source_dir}/.tarball-timestamp")
      file(STRINGS "${source_dir}/.tarball-timestamp" epoch LIMIT_COUNT 1)
      if(NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${source_dir}/.tarball-timestamp holds no number of seconds")
      endif()
    endif()
    list(APPEND files "${source_dir}/.tarball-version")
    if(EXISTS "${source_dir}/.tarball-timestamp")
      list(APPEND files "${source_dir}/.tarball-timestamp")
    endif()
  else()
    set(version "${next_dev}")
  endif()

  # Reproducible builds' convention: a time the caller gives wins, and an empty one is none.
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not a number of seconds")
    endif()
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  endif()

  if(version STREQUAL project_version)
    set(ZORVO_IS_RELEASE TRUE PARENT_SCOPE)
  else()
    set(ZORVO_IS_RELEASE FALSE PARENT_SCOPE)
  endif()
  set(ZORVO_PACKAGE_VERSION "${version}" PARENT_SCOPE)
  set(ZORVO_SOURCE_EPOCH "${epoch}" PARENT_SCOPE)
  set(ZORVO_SOURCE_COMMIT "${head}" PARENT_SCOPE)
  set(ZORVO_SOURCE_FILES "${files}" PARENT_SCOPE)
endfunction()

# _zorvo_git(OUT DIR [REQUIRED] ARG...): git's output in DIR, stripped, or empty where git fails
# or is missing; with REQUIRED a failure stops the configuration. The caller's environment must
# not point git at another repository.
function(_zorvo_git out dir)
  set(arguments ${ARGN})
  set(required FALSE)
  if(ARGV2 STREQUAL "REQUIRED")
    set(required TRUE)
    list(REMOVE_AT arguments 0)
  endif()
  find_program(ZORVO_GIT git)
  set(result "")
  set(status "no git")
  if(ZORVO_GIT)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env --unset=GIT_DIR --unset=GIT_WORK_TREE --unset=GIT_INDEX_FILE
              "${ZORVO_GIT}" -C "${dir}" ${arguments}
      OUTPUT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
  endif()
  if(NOT status EQUAL 0)
    if(required)
      message(FATAL_ERROR "git ${arguments} failed in ${dir}: ${error}")
    endif()
    set(result "")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# zorvo_epoch_date(EPOCH OUT_DATE OUT_CHANGELOG_DATE): the UTC day (YYYY-MM-DD) and the Debian
# changelog's form ("Tue, 5 Jan 2027 03:50:52 +0000") of a time in seconds since 1970.
function(zorvo_epoch_date epoch out_date out_changelog_date)
  # string(TIMESTAMP) formats the time SOURCE_DATE_EPOCH names instead of the clock's.
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP date "%Y-%m-%d" UTC)
  string(TIMESTAMP day "%d" UTC)
  string(TIMESTAMP rest "%b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP weekday "%a" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  string(REGEX REPLACE "^0" "" day "${day}")
  set(${out_date} "${date}" PARENT_SCOPE)
  set(${out_changelog_date} "${weekday}, ${day} ${rest}" PARENT_SCOPE)
endfunction()
