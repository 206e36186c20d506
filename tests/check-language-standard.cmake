# cmake -DCOMPILE_COMMANDS=FILE -P check-language-standard.cmake
# Fails unless every compile command in FILE (compile_commands.json) asks
# for standard C++17 with -std=c++17: a compiler left to its default
# compiles its own dialect (GNU C++17 for g++) and accepts what other
# compilers reject.
file(READ "${COMPILE_COMMANDS}" commands)
string(JSON count LENGTH "${commands}")
if(count EQUAL 0)
  message(FATAL_ERROR "${COMPILE_COMMANDS} lists no compile command")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  if(NOT file MATCHES "[.](cpp|cc|cxx)$")
    continue() # the resource compiler's, on Windows
  endif()
  if(NOT command MATCHES "(^| )-std=c\\+\\+17( |$)")
    message(FATAL_ERROR "${file} is compiled without -std=c++17:\n${command}")
  endif()
  message(STATUS "-std=c++17: ${file}")
endforeach()
