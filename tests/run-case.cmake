# cmake -DEXPECTED=HEX -DWORK=DIR "-DCOMMAND=COMMAND\;ARGUMENT..." -P run-case.cmake
# Runs a command once with standard output redirected to a file and checks,
# with no shell involved, that it exits 0, writes nothing on standard error
# and writes exactly the bytes EXPECTED spells in hexadecimal.  The cases
# that need no POSIX shell run this way, on any build machine.  COMMAND is
# a list with its semicolons escaped, so that it reaches here in one piece:
# cmake would take options such as an emulator's -L for its own.
string(REPLACE "\\;" ";" command "${COMMAND}")
if(NOT command OR NOT DEFINED EXPECTED OR NOT WORK)
  message(FATAL_ERROR
    "usage: cmake -DEXPECTED=HEX -DWORK=DIR -DCOMMAND=COMMAND\\;ARGUMENT... -P run-case.cmake")
endif()

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/stdin" "")
execute_process(COMMAND ${command}
  INPUT_FILE "${WORK}/stdin" OUTPUT_FILE "${WORK}/stdout" ERROR_FILE "${WORK}/stderr"
  RESULT_VARIABLE status TIMEOUT 60)
file(READ "${WORK}/stdout" actual HEX)
file(READ "${WORK}/stderr" errors)

set(failures "")
if(NOT status STREQUAL "0")
  string(APPEND failures "exit status ${status}, expected 0\n")
endif()
if(NOT actual STREQUAL EXPECTED)
  file(SIZE "${WORK}/stdout" size)
  string(LENGTH "${EXPECTED}" digits)
  math(EXPR want_size "${digits} / 2")
  string(APPEND failures "standard output differs: ${size} bytes, expected ${want_size}\n"
    "expected (hex): ${EXPECTED}\n" "actual (hex):   ${actual}\n")
endif()
if(NOT errors STREQUAL "")
  string(APPEND failures "standard error differs: expected nothing, got:\n${errors}")
endif()
if(failures)
  message(FATAL_ERROR "FAIL: ${failures}")
endif()
file(REMOVE_RECURSE "${WORK}")
