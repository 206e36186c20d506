# bitdemo_harden(TARGET)
# Gives the programs built with the interface library TARGET the protections
# a program from a distribution has: a stack protector and stack-clash
# probes; fortified printf and friends where the C library has them (glibc)
# and the build optimises, as fortification needs; and, for ELF programs,
# relocations read-only after start-up with every symbol bound at once, and
# a stack that cannot be executed.  The flags are first tried together, in
# one test link, which a usual toolchain passes; where it fails or warns,
# each is tried alone, configure names any the toolchain rejects, and it
# is left out.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

function(bitdemo_harden target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  set(compile_flags -fstack-protector-strong -fstack-clash-protection)
  set(link_flags "")
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(link_flags -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
  endif()
  # Each test link is a build of its own, a tenth of a second or more: one
  # for all the flags spares a configure most of its time.
  list(JOIN compile_flags " " CMAKE_REQUIRED_FLAGS)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${link_flags})
  check_cxx_source_compiles("int main() { return 0; }" BITDEMO_HARDENING_FLAGS_TOGETHER
    FAIL_REGEX "[Ww]arning:" "[Ee]rror:" "[Uu]nknown" "[Uu]nrecogni[sz]ed" "[Ii]gnored" "not supported")
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)

  foreach(flag IN LISTS compile_flags)
    string(MAKE_C_IDENTIFIER "BITDEMO_CXX_FLAG${flag}" works)
    if(BITDEMO_HARDENING_FLAGS_TOGETHER)
      set(${works} ON)
    else()
      check_cxx_compiler_flag(${flag} ${works})
    endif()
    if(${works})
      # On the link line too: MinGW-w64's stack protector needs its library.
      target_compile_options(${target} INTERFACE ${flag})
      if(flag STREQUAL "-fstack-protector-strong")
        target_link_options(${target} INTERFACE ${flag})
      endif()
    else()
      message(STATUS "Hardening: ${CMAKE_CXX_COMPILER_ID} rejects ${flag}; left out")
    endif()
  endforeach()

  check_cxx_source_compiles([[
#include <stdio.h>
#ifndef __GLIBC__
#error not glibc
#endif
int main() { return 0; }]] BITDEMO_HAVE_GLIBC)
  if(BITDEMO_HAVE_GLIBC)
    # A compiler that sets its own level (Ubuntu's does) would warn of a
    # second definition.
    target_compile_options(${target} INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  else()
    message(STATUS "Hardening: no _FORTIFY_SOURCE, which only glibc provides")
  endif()

  foreach(flag IN LISTS link_flags)
    string(MAKE_C_IDENTIFIER "BITDEMO_LINKER_FLAG${flag}" works)
    if(BITDEMO_HARDENING_FLAGS_TOGETHER)
      set(${works} ON)
    else()
      check_linker_flag(CXX ${flag} ${works})
    endif()
    if(${works})
      target_link_options(${target} INTERFACE ${flag})
    else()
      message(STATUS "Hardening: the linker rejects ${flag}; left out")
    endif()
  endforeach()
endfunction()
