# Cross-builds bitdemo.exe for Windows with Debian's MinGW-w64 compiler,
# and runs it under wine in the tests where wine is installed.  BITDEMO_ARCH
# names the target's row of cmake/targets.txt; left empty, it is the first
# row of the windows-x86 preset.
include("${CMAKE_CURRENT_LIST_DIR}/../Targets.cmake")
bitdemo_targets(bitdemo_windows_names windows-x86)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BITDEMO_ARCH)
set(bitdemo_arch "${BITDEMO_ARCH}")
if(bitdemo_arch STREQUAL "")
  list(GET bitdemo_windows_names 0 bitdemo_arch)
endif()
bitdemo_target("${bitdemo_arch}" bitdemo_target)
if(NOT bitdemo_target_preset STREQUAL "windows-x86")
  list(JOIN bitdemo_windows_names ", " names)
  message(FATAL_ERROR "BITDEMO_ARCH is '${bitdemo_arch}': set it to one of ${names}")
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${bitdemo_target_processor})

set(BITDEMO_MINGW_TRIPLE ${bitdemo_target_triple})
set(CMAKE_CXX_COMPILER ${BITDEMO_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${BITDEMO_MINGW_TRIPLE}-windres)
# The package of the C runtime linked in, for whoever records it.
set(BITDEMO_C_LIBRARY_PACKAGE ${bitdemo_target_c_library_package})

set(CMAKE_FIND_ROOT_PATH ${bitdemo_target_c_library_dir})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Link the GCC and C++ runtimes in, so that bitdemo.exe needs no DLL beyond
# those Windows itself ships.  Without a build time in its header, the same
# source gives the same bitdemo.exe byte for byte.  It uses no structured
# exception handling, and says so (NO_SEH), so that no handler can be
# planted for it.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp -Wl,--no-seh")
# A Release program is stripped as it is linked: strip(1) run later, as
# cmake --install --strip would, writes the time into the header again.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

find_program(BITDEMO_WINE ${bitdemo_target_runner})
if(BITDEMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BITDEMO_WINE})
endif()
