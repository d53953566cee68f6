# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64,
# posix thread model). Tests run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(INKBAND_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${INKBAND_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${INKBAND_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${INKBAND_MINGW_PREFIX}-windres)

# Look for libraries and headers in the MinGW sysroot only; programs on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${INKBAND_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the Windows programs through Wine.
find_program(INKBAND_WINE wine)
if(INKBAND_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${INKBAND_WINE})
endif()
