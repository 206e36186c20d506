# Builds bitdemo for Linux against musl instead of glibc, as a static-pie:
# no dynamic loader and no shared library to start, and yet loaded at a
# random address.  musl's start-up is a fraction of glibc's, and that is
# most of what a run of bitdemo costs.  This is how every released Linux
# program is built.
#
# BITDEMO_ARCH names the target in Debian's words, as the rows of
# cmake/targets.txt for the linux-musl preset list them; left empty, it
# is the architecture this machine's g++ builds for.  Another
# machine's program is built with Debian's g++-<triple> cross compiler and
# musl, as its row says, and run in the tests under qemu-user where it is
# installed.
#
# g++ is pointed at musl's headers, start files and C library by the specs
# file musl-dev ships, and links every program as a static-pie, started by
# musl's self-relocating rcrt1.o (-no-pie, on the link, makes a plain static
# one instead).  The specs and -static-pie reach g++ through a wrapper, as
# musl-gcc hands them to gcc, so that no CMAKE_CXX_FLAGS of the user's can
# drop them and leave a glibc program.

# The architectures, and what builds and runs each: one table for the
# toolchains, the release and CI.
include("${CMAKE_CURRENT_LIST_DIR}/../Targets.cmake")
bitdemo_targets(bitdemo_architecture_names linux-musl)

# This machine's architecture is the one its g++ builds for, whatever
# uname says (setarch linux32 makes an x86-64 machine call itself i686).
find_program(bitdemo_native_compiler g++ NO_CACHE)
set(bitdemo_host_arch "")
if(bitdemo_native_compiler)
  execute_process(COMMAND "${bitdemo_native_compiler}" -dumpmachine
    OUTPUT_VARIABLE bitdemo_native_triple OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(name IN LISTS bitdemo_architecture_names)
    bitdemo_target(${name} row)
    if(row_triple STREQUAL bitdemo_native_triple)
      set(bitdemo_host_arch ${name})
    endif()
  endforeach()
endif()

# try_compile reads this file again for its test projects: hand the
# architecture on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BITDEMO_ARCH)
set(bitdemo_arch "${BITDEMO_ARCH}")
if(bitdemo_arch STREQUAL "")
  set(bitdemo_arch "${bitdemo_host_arch}")
endif()
bitdemo_target("${bitdemo_arch}" bitdemo_target)
if(NOT bitdemo_target_preset STREQUAL "linux-musl")
  list(JOIN bitdemo_architecture_names ", " names)
  message(FATAL_ERROR "BITDEMO_ARCH is '${bitdemo_arch}': set it to one of ${names}")
endif()
set(bitdemo_gnu_triple ${bitdemo_target_triple})
set(bitdemo_qemu ${bitdemo_target_runner})
set(bitdemo_processor ${bitdemo_target_processor})
set(bitdemo_page ${bitdemo_target_page})
set(bitdemo_linker ${bitdemo_target_linker})
# The Debian architecture, for whoever packages the program.
set(BITDEMO_DEBIAN_ARCH ${bitdemo_arch})

if(bitdemo_arch STREQUAL bitdemo_host_arch)
  set(bitdemo_real_compiler g++)
  set(bitdemo_compiler_package g++)
  set(bitdemo_musl_package musl-tools)
else()
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${bitdemo_processor})
  set(bitdemo_real_compiler ${bitdemo_gnu_triple}-g++)
  set(bitdemo_compiler_package "${bitdemo_target_build_packages}")
  set(bitdemo_musl_package ${bitdemo_target_c_library_package})
  find_program(BITDEMO_QEMU ${bitdemo_qemu})
  if(BITDEMO_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BITDEMO_QEMU})
  endif()
endif()

set(bitdemo_musl_dir ${bitdemo_target_c_library_dir})
set(bitdemo_musl_specs ${bitdemo_musl_dir}/musl-gcc.specs)
find_program(bitdemo_real_compiler_path ${bitdemo_real_compiler} NO_CACHE)
if(NOT bitdemo_real_compiler_path)
  message(FATAL_ERROR "${bitdemo_real_compiler} is missing: install ${bitdemo_compiler_package}")
elseif(NOT EXISTS ${bitdemo_musl_specs})
  message(FATAL_ERROR "${bitdemo_musl_specs} is missing: install ${bitdemo_musl_package}")
endif()
# musl 1.2.4 and later give musl-gcc a static-pie of its own: -static-pie
# takes rcrt1.o and links with no dynamic loader.  Older specs (Debian
# 12's musl 1.2.3) know only Scrt1.o, so the same branches are added to a
# copy of them here.  Either way the wrapper below asks for -static-pie on
# every link (-static where the link asks for -no-pie), and the program
# linked at the end of this file proves it.
file(READ ${bitdemo_musl_specs} specs)
if(NOT specs MATCHES "static-pie:")
  string(REPLACE "%{!shared: ${bitdemo_musl_dir}/Scrt1.o}"
    "%{shared:;static-pie:${bitdemo_musl_dir}/rcrt1.o;:${bitdemo_musl_dir}/Scrt1.o}"
    specs "${specs}")
  string(REPLACE " %{static:-static}"
    " %{static:-static} %{static-pie:-static -pie --no-dynamic-linker -z text}"
    specs "${specs}")
  if(NOT specs MATCHES "static-pie:${bitdemo_musl_dir}/rcrt1.o"
     OR NOT specs MATCHES "static-pie:-static -pie --no-dynamic-linker")
    message(FATAL_ERROR "${bitdemo_musl_specs} has no static-pie branch, and is not laid out as "
      "this file expects to add one: it cannot be made to link a static-pie")
  endif()
endif()
set(bitdemo_static_pie_specs "${CMAKE_BINARY_DIR}/musl-static-pie.specs")
file(CONFIGURE OUTPUT "${bitdemo_static_pie_specs}" CONTENT "${specs}" @ONLY)

# lld, where the table names it, is the one found now, by its path: a
# folder of the build tree holds a link to it, which the wrapper puts first
# among the folders g++ looks for its linker in (COMPILER_PATH), so that
# neither a cross g++, which looks for its target's name for it, nor a
# PATH changed later can miss or swap it.
set(bitdemo_compiler_path_line "")
if(bitdemo_linker MATCHES "^lld")
  find_program(BITDEMO_LLD ld.lld)
  if(NOT BITDEMO_LLD)
    message(FATAL_ERROR "ld.lld is missing: install lld")
  endif()
  set(bitdemo_linker_dir "${CMAKE_BINARY_DIR}/musl-linker")
  file(MAKE_DIRECTORY "${bitdemo_linker_dir}")
  file(CREATE_LINK "${BITDEMO_LLD}" "${bitdemo_linker_dir}/ld.lld" SYMBOLIC)
  string(REPLACE "'" "'\\''" quoted_linker_dir "${bitdemo_linker_dir}")
  set(bitdemo_compiler_path_line
    "COMPILER_PATH='${quoted_linker_dir}'\${COMPILER_PATH:+:\$COMPILER_PATH}\nexport COMPILER_PATH\n")
endif()

# The wrapper: the real compiler, whatever the caller asks of it, then the
# specs.  Quoted for sh, since the build folder's path may hold anything.
# The compiler by the path found now, so that a PATH changed later cannot
# swap it.
string(REPLACE "'" "'\\''" quoted_specs "${bitdemo_static_pie_specs}")
string(REPLACE "'" "'\\''" quoted_compiler "${bitdemo_real_compiler_path}")
set(bitdemo_wrapper "${CMAKE_BINARY_DIR}/musl-${bitdemo_arch}-g++")
file(CONFIGURE OUTPUT "${bitdemo_wrapper}" @ONLY CONTENT [[
#!/bin/sh
# Made by bitdemo's cmake/toolchains/linux-musl.cmake: @bitdemo_real_compiler@ for musl,
# linking a static-pie, or a plain static program where -no-pie is asked,
# either with no dynamic loader (the specs name musl's, for shared programs).
@bitdemo_compiler_path_line@link=-static-pie
for argument do
  [ "$argument" != -no-pie ] || link=-static
done
exec '@quoted_compiler@' "$@" -specs '@quoted_specs@' "$link" -Wl,--no-dynamic-linker
]])
file(CHMOD "${bitdemo_wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CXX_COMPILER "${bitdemo_wrapper}")
# For whoever records what built the program: the compiler the wrapper
# runs, and the package of the C library linked in.
set(BITDEMO_COMPILER "${bitdemo_real_compiler_path}")
set(BITDEMO_C_LIBRARY_PACKAGE ${bitdemo_target_c_library_package})
set(BITDEMO_C_LIBRARY_DIR ${bitdemo_musl_dir})
# The wrapper's name tells CMake nothing of the target's binutils.
foreach(tool IN ITEMS ar ranlib nm objcopy objdump readelf strip)
  string(TOUPPER "${tool}" variable)
  find_program(CMAKE_${variable} ${bitdemo_gnu_triple}-${tool})
endforeach()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(CMAKE_FIND_ROOT_PATH ${bitdemo_musl_dir})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# What the project needs to know of this toolchain.  The tests follow the C
# library's ways of writing and its error texts; every program is static
# already; and musl's static-pie start-up leaves the RELRO segment
# writable, which the program then protects itself.
set(BITDEMO_C_LIBRARY musl)
set(BITDEMO_TOOLCHAIN_LINKS_STATICALLY ON)
set(BITDEMO_PROTECT_RELRO ON)

# Unused functions and data are left out of the program.  The ELF header
# and read-only data get pages of their own, which cannot be executed: the
# linker does so by default on x86 alone.  The table adds flags of the
# architecture's own.
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
if(NOT bitdemo_target_flags STREQUAL "-")
  string(APPEND CMAKE_CXX_FLAGS_INIT " ${bitdemo_target_flags}")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections -Wl,-z,separate-code")
# Where kernels may use pages larger than 4 KB, every segment, and the end
# of RELRO, fall on the largest page: else the page that protect-relro
# makes read-only would hold writable data on such a kernel, or none of
# RELRO at all.
if(bitdemo_page GREATER 4096)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
    " -Wl,-z,max-page-size=${bitdemo_page} -Wl,-z,common-page-size=${bitdemo_page}")
endif()
if(bitdemo_linker MATCHES "^lld")
  # lld lays the program out in fewer pages than GNU ld, and -z rodynamic
  # keeps the dynamic section, which a static-pie never writes, out of the
  # writable ones: two page faults fewer at every start.  The table says
  # where the program still starts with it.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -fuse-ld=lld")
  if(bitdemo_linker STREQUAL "lld-rodynamic")
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-z,rodynamic")
  endif()
endif()

# The proof of all the above, once a build tree (try_compile's projects
# read this file too, and skip it): a program linked as the project's are,
# whose link must take rcrt1.o and no other start file, and which must then
# start, run a constructor and print, natively or under qemu-user.  A
# static-pie started by Scrt1.o is relocated by no one and dies at start-up.
if(NOT CMAKE_BINARY_DIR MATCHES "/CMakeFiles/(CMakeScratch|CMakeTmp)")
  set(bitdemo_probe_dir "${CMAKE_BINARY_DIR}/CMakeFiles/musl-start-up")
  file(MAKE_DIRECTORY "${bitdemo_probe_dir}")
  file(WRITE "${bitdemo_probe_dir}/probe.cpp" [[
#include <stdio.h>
static int constructed = 0;
static struct Probe { Probe() { constructed = 42; } } probe;
int main() { return printf("started %d\n", constructed) > 0 && constructed == 42 ? 0 : 1; }
]])
  separate_arguments(bitdemo_probe_flags UNIX_COMMAND
    "${CMAKE_CXX_FLAGS_INIT} -fPIE ${CMAKE_EXE_LINKER_FLAGS_INIT}")
  execute_process(COMMAND "${bitdemo_wrapper}" ${bitdemo_probe_flags} -Wl,--trace
      -o "${bitdemo_probe_dir}/probe" "${bitdemo_probe_dir}/probe.cpp"
    RESULT_VARIABLE linked OUTPUT_VARIABLE trace ERROR_VARIABLE link_errors)
  string(REGEX MATCHALL "[^\n/]*crt1\\.o" start_files "${trace}")
  list(REMOVE_DUPLICATES start_files)
  if(NOT linked EQUAL 0)
    message(FATAL_ERROR "the musl toolchain cannot link a program:\n${link_errors}")
  elseif(NOT start_files STREQUAL "rcrt1.o")
    message(FATAL_ERROR "the musl toolchain links a static-pie with the start files "
      "'${start_files}', not musl's rcrt1.o alone: such a program is relocated by no one. "
      "${bitdemo_musl_specs} is not laid out as this file expects")
  endif()
  set(bitdemo_probe_runner "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(bitdemo_probe_runner "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  if(bitdemo_arch STREQUAL bitdemo_host_arch OR bitdemo_probe_runner)
    execute_process(COMMAND ${bitdemo_probe_runner} "${bitdemo_probe_dir}/probe"
      RESULT_VARIABLE started OUTPUT_VARIABLE said ERROR_QUIET)
    if(NOT started EQUAL 0 OR NOT said STREQUAL "started 42\n")
      message(FATAL_ERROR "a static-pie that the musl toolchain links does not start "
        "(exit status ${started}): ${bitdemo_musl_specs} is not laid out as this file expects")
    endif()
  endif()
endif()
