# bitdemo_link_statically(TARGET)
# Links TARGET statically when BITDEMO_STATIC is on and the toolchain can do
# it: a static program skips the dynamic loader, which is most of what a
# short-lived program costs to start.  A test link decides, made again
# whenever the compiler or a flag that reaches the link changes; where it
# fails, TARGET stays dynamic and configure says what failed.  A toolchain
# that links every program statically itself (the musl static-pie) needs
# nothing added: it sets BITDEMO_TOOLCHAIN_LINKS_STATICALLY.
include_guard(GLOBAL)

if(BITDEMO_TOOLCHAIN_LINKS_STATICALLY)
  message(STATUS "Linking statically, as the toolchain does")
endif()

function(bitdemo_link_statically target)
  if(NOT BITDEMO_STATIC OR BITDEMO_TOOLCHAIN_LINKS_STATICALLY
     OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(inputs "${CMAKE_CXX_COMPILER}" "${CMAKE_SYSROOT}"
    "${CMAKE_CXX_FLAGS}" "${CMAKE_CXX_FLAGS_${config}}"
    "${CMAKE_EXE_LINKER_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS_${config}}")
  if(NOT inputs STREQUAL "${BITDEMO_STATIC_LINK_INPUTS}")
    set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/bitdemo-static-link)
    file(WRITE ${dir}/main.cpp "#include <cstdio>\nint main() { return std::puts(\"\") == EOF; }\n")
    if(config)
      set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
    endif()
    try_compile(works ${dir}/build SOURCES ${dir}/main.cpp
      LINK_OPTIONS -static OUTPUT_VARIABLE output)
    if(works)
      message(STATUS "Linking statically")
    else()
      # The linker's or the driver's first complaint says why.
      string(REGEX MATCH "[^\n]*(cannot|error|undefined)[^\n]*" why "${output}")
      string(STRIP "${why}" why)
      message(STATUS "Linking dynamically: a static link fails here (${why}); "
        "set BITDEMO_STATIC=OFF to silence this")
    endif()
    set(BITDEMO_STATIC_LINK_WORKS ${works} CACHE INTERNAL "Whether a static link works")
    set(BITDEMO_STATIC_LINK_INPUTS "${inputs}" CACHE INTERNAL
      "The compiler and flags the static link was tried with")
  endif()
  if(BITDEMO_STATIC_LINK_WORKS)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
