# bitdemo_link_statically(TARGET)
# Links TARGET statically when BITDEMO_STATIC is on and the toolchain can do
# it: a static program skips the dynamic loader, which is most of what a
# short-lived program costs to start.  Where the static C library is missing,
# TARGET stays dynamic and configure says so.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

function(bitdemo_link_statically target)
  if(NOT BITDEMO_STATIC OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  if(NOT DEFINED BITDEMO_STATIC_LINK_WORKS)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([[
      #include <cstdio>
      int main() { return std::puts("") == EOF; }
    ]] BITDEMO_STATIC_LINK_WORKS)
    if(BITDEMO_STATIC_LINK_WORKS)
      message(STATUS "Linking statically")
    else()
      message(STATUS "Linking dynamically: a static link fails here "
        "(is the static C library installed?); set BITDEMO_STATIC=OFF to silence this")
    endif()
  endif()
  if(BITDEMO_STATIC_LINK_WORKS)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
