# Cross-builds bitdemo for another Linux architecture with Debian's
# g++-<triple> cross compiler, and runs it under qemu-user in the tests
# where qemu-user is installed.  BITDEMO_TARGET_TRIPLE names the target, as
# the presets set it: i686-linux-gnu, aarch64-linux-gnu, s390x-linux-gnu.
if(NOT BITDEMO_TARGET_TRIPLE)
  message(FATAL_ERROR "Set BITDEMO_TARGET_TRIPLE to the target's GNU triple, "
    "such as aarch64-linux-gnu (or use a linux-* preset)")
endif()
# try_compile reads this file again for its test projects: hand the triple on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BITDEMO_TARGET_TRIPLE)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${BITDEMO_TARGET_TRIPLE}")
set(CMAKE_CXX_COMPILER ${BITDEMO_TARGET_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${BITDEMO_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# qemu-user names its 32-bit x86 emulator after the i386.  -L lets it find
# the target's dynamic loader, should the program not be linked statically.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  set(bitdemo_qemu qemu-i386)
else()
  set(bitdemo_qemu qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
find_program(BITDEMO_QEMU ${bitdemo_qemu})
if(BITDEMO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BITDEMO_QEMU} -L /usr/${BITDEMO_TARGET_TRIPLE})
endif()
