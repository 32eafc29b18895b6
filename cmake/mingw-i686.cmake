# Cross build for 32-bit Windows (the release stub).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The POSIX thread model: GoogleTest needs std::mutex; everything is linked
# statically, so no thread DLL is imported.
set(ZERUD_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${ZERUD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZERUD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ZERUD_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZERUD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs of this build run through the 32-bit Wine loader.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
