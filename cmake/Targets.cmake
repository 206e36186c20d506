# CMake's and the shell's reader of cmake/targets.txt, the table of the
# targets bitdemo is built and released for.  Every reader names the
# fields it wants, as the table's first line names them, so that a field
# added or moved breaks no reader.
#
# Included (by the toolchains):
#   bitdemo_targets(OUT [PRESET])  the targets' names, in order; with
#                                  PRESET, those of that preset alone;
#   bitdemo_target(NAME OUT)       OUT_<field> for every field of NAME's
#                                  row; OUT_name is empty if there is none.
# Run, by shell scripts:
#   cmake -P cmake/Targets.cmake FIELD...
# prints each row's FIELDs, split by "|", one row a line.

set(bitdemo_target_table "${CMAKE_CURRENT_LIST_DIR}/targets.txt")

# bitdemo_read_targets(): bitdemo_target_fields, the header's
# names, and bitdemo_target_rows, each row with ";" between fields
# and "|" between rows.
macro(bitdemo_read_targets)
  file(STRINGS "${bitdemo_target_table}" bitdemo_target_rows REGEX "^[^#]")
  list(POP_FRONT bitdemo_target_rows bitdemo_target_fields)
  string(REPLACE "|" ";" bitdemo_target_fields "${bitdemo_target_fields}")
  list(LENGTH bitdemo_target_fields bitdemo_target_count)
endmacro()

function(bitdemo_target name out)
  bitdemo_read_targets()
  foreach(field IN LISTS bitdemo_target_fields)
    set(${out}_${field} "" PARENT_SCOPE)
  endforeach()
  foreach(row IN LISTS bitdemo_target_rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 row_name)
    if(row_name STREQUAL name)
      foreach(field IN LISTS bitdemo_target_fields)
        list(FIND bitdemo_target_fields ${field} index)
        list(GET row ${index} value)
        set(${out}_${field} "${value}" PARENT_SCOPE)
      endforeach()
    endif()
  endforeach()
endfunction()

function(bitdemo_targets out)
  bitdemo_read_targets()
  list(FIND bitdemo_target_fields preset preset_index)
  set(names "")
  foreach(row IN LISTS bitdemo_target_rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 row_name)
    list(GET row ${preset_index} row_preset)
    if(ARGC EQUAL 1 OR row_preset STREQUAL ARGV1)
      list(APPEND names ${row_name})
    endif()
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
    message(FATAL_ERROR "usage: cmake -P cmake/Targets.cmake FIELD...")
  endif()
  bitdemo_read_targets()
  foreach(field IN LISTS wanted)
    if(NOT field IN_LIST bitdemo_target_fields)
      list(JOIN bitdemo_target_fields ", " names)
      message(FATAL_ERROR "${bitdemo_target_table} has no field '${field}': it has ${names}")
    endif()
  endforeach()
  bitdemo_targets(names)
  set(lines "")
  foreach(name IN LISTS names)
    bitdemo_target(${name} row)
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
