# Cross-builds bitdemo.exe for 32-bit x86 Windows with Debian's
# g++-mingw-w64-i686, and runs it under wine in the tests where wine is
# installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(BITDEMO_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_CXX_COMPILER ${BITDEMO_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${BITDEMO_MINGW_TRIPLE}-windres)
# The package of the C runtime linked in, for whoever records it.
set(BITDEMO_C_LIBRARY_PACKAGE mingw-w64-i686-dev:all)

set(CMAKE_FIND_ROOT_PATH /usr/${BITDEMO_MINGW_TRIPLE})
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

find_program(BITDEMO_WINE wine)
if(BITDEMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BITDEMO_WINE})
endif()
