# The one reader of the version: CHANGELOG.md's newest heading,
# "## VERSION (YYYY-MM-DD)", VERSION being MAJOR.MINOR.PATCH.
#
# Included (by CMakeLists.txt, before project()):
#   bitdemo_changelog_version(FILE VERSION_VAR DATE_VAR)
# Run, by shell scripts, on a commit's copy of the file too:
#   cmake -DCHANGELOG=FILE -P cmake/Version.cmake
# prints "VERSION DATE".

function(bitdemo_changelog_version file version_var date_var)
  file(STRINGS "${file}" newest REGEX "^## [0-9]" LIMIT_COUNT 1)
  if(NOT newest MATCHES "^## ([0-9]+[.][0-9]+[.][0-9]+) [(]([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])[)]$")
    message(FATAL_ERROR "${file}: the newest heading is '${newest}', not '## X.Y.Z (YYYY-MM-DD)'")
  endif()
  set(${version_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${date_var} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25...4.3)
  if(NOT DEFINED CHANGELOG)
    message(FATAL_ERROR "usage: cmake -DCHANGELOG=FILE -P Version.cmake")
  endif()
  bitdemo_changelog_version("${CHANGELOG}" version date)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version} ${date}")
endif()
