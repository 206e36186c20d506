# Builds bitdemo for this machine's Linux against musl instead of glibc, with
# the system's g++ and Debian's musl-tools, linked as a static-pie: no
# dynamic loader and no shared library to start, and yet loaded at a random
# address.  musl's start-up is a fraction of glibc's, and that is most of
# what a run of bitdemo costs.  This is how the released Linux program is
# built.
#
# musl-tools' specs file points g++ at musl's headers, start files and C
# library instead of glibc's.  It names only Scrt1.o, which needs a dynamic
# loader to relocate the program; a static-pie needs musl's self-relocating
# rcrt1.o, so the specs used here are Debian's with that added.
set(bitdemo_musl_dir /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-musl)
set(bitdemo_musl_specs ${bitdemo_musl_dir}/musl-gcc.specs)
if(NOT EXISTS ${bitdemo_musl_specs})
  message(FATAL_ERROR "${bitdemo_musl_specs} is missing: install musl-tools "
    "(sudo apt-get install musl-tools)")
endif()
file(READ ${bitdemo_musl_specs} specs)
set(debian_specs "${specs}")
string(REPLACE "%{!shared: ${bitdemo_musl_dir}/Scrt1.o}"
  "%{static-pie: ${bitdemo_musl_dir}/rcrt1.o; !shared: ${bitdemo_musl_dir}/Scrt1.o}"
  specs "${specs}")
string(REGEX REPLACE "\n-dynamic-linker ([^ ]+) -nostdlib"
  "\n%{!static-pie:-dynamic-linker \\1} -nostdlib %{static-pie:-static -pie --no-dynamic-linker -z text}"
  specs "${specs}")
if(specs STREQUAL debian_specs OR NOT specs MATCHES "rcrt1.o" OR NOT specs MATCHES "no-dynamic-linker")
  message(FATAL_ERROR "${bitdemo_musl_specs} is not laid out as this file expects: "
    "it cannot be made to link a static-pie")
endif()
set(bitdemo_static_pie_specs ${CMAKE_BINARY_DIR}/musl-static-pie.specs)
file(WRITE ${bitdemo_static_pie_specs} "${specs}")

set(CMAKE_CXX_COMPILER g++)
# The tests follow the C library's ways of writing and its error texts.
set(BITDEMO_C_LIBRARY musl)
# The specs reach the link too, as every compile flag does.  The program
# needs only the C library: g++ still names libstdc++, but nothing is taken
# from it.
set(CMAKE_CXX_FLAGS_INIT "-specs=${bitdemo_static_pie_specs}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-pie")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
