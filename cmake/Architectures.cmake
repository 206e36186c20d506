# The one reader of cmake/toolchains/linux-musl-architectures.txt, the
# table of the Linux architectures bitdemo is built and released for.
# Every reader goes through it and names the fields it wants, as the
# table's first line names them, so that a field added or moved breaks no
# reader.
#
# Included (by the musl toolchain):
#   bitdemo_architectures(OUT)      the architectures' names, in order;
#   bitdemo_architecture(NAME OUT)  OUT_<field> for every field of NAME's
#                                   row; OUT_name is empty if there is none.
# Run, by shell scripts:
#   cmake [-DTABLE=FILE] -P cmake/Architectures.cmake FIELD...
# prints each row's FIELDs, split by "|", one row a line; TABLE is another
# copy of the table (a commit's), the one beside the toolchain if not set.

if(NOT DEFINED TABLE)
  set(TABLE "${CMAKE_CURRENT_LIST_DIR}/toolchains/linux-musl-architectures.txt")
endif()
set(bitdemo_architecture_table "${TABLE}")

# bitdemo_read_architectures(): bitdemo_architecture_fields, the header's
# names, and bitdemo_architecture_rows, each row with ";" between fields
# and "|" between rows.
macro(bitdemo_read_architectures)
  file(STRINGS "${bitdemo_architecture_table}" bitdemo_architecture_rows REGEX "^[^#]")
  list(POP_FRONT bitdemo_architecture_rows bitdemo_architecture_fields)
  string(REPLACE "|" ";" bitdemo_architecture_fields "${bitdemo_architecture_fields}")
  list(LENGTH bitdemo_architecture_fields bitdemo_architecture_count)
endmacro()

function(bitdemo_architecture name out)
  bitdemo_read_architectures()
  foreach(field IN LISTS bitdemo_architecture_fields)
    set(${out}_${field} "" PARENT_SCOPE)
  endforeach()
  foreach(row IN LISTS bitdemo_architecture_rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 row_name)
    if(row_name STREQUAL name)
      foreach(field IN LISTS bitdemo_architecture_fields)
        list(FIND bitdemo_architecture_fields ${field} index)
        list(GET row ${index} value)
        set(${out}_${field} "${value}" PARENT_SCOPE)
      endforeach()
    endif()
  endforeach()
endfunction()

function(bitdemo_architectures out)
  bitdemo_read_architectures()
  set(names "")
  foreach(row IN LISTS bitdemo_architecture_rows)
    string(REGEX REPLACE "[|].*" "" row_name "${row}")
    list(APPEND names ${row_name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25...4.3)
  # The fields are the arguments after the script's own name.
  set(wanted "")
  set(first 0)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(first AND i GREATER_EQUAL first)
      list(APPEND wanted "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "-P")
      math(EXPR first "${i} + 2")
    endif()
  endforeach()
  if(NOT wanted)
    message(FATAL_ERROR "usage: cmake [-DTABLE=FILE] -P Architectures.cmake FIELD...")
  endif()
  bitdemo_read_architectures()
  foreach(field IN LISTS wanted)
    if(NOT field IN_LIST bitdemo_architecture_fields)
      list(JOIN bitdemo_architecture_fields ", " names)
      message(FATAL_ERROR "${bitdemo_architecture_table} has no field '${field}': it has ${names}")
    endif()
  endforeach()
  bitdemo_architectures(names)
  set(lines "")
  foreach(name IN LISTS names)
    bitdemo_architecture(${name} row)
    set(values "")
    foreach(field IN LISTS wanted)
      list(APPEND values "${row_${field}}")
    endforeach()
    list(JOIN values "|" line)
    list(APPEND lines "${line}")
  endforeach()
  list(JOIN lines "\n" lines)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${lines}")
endif()
