# Cross-compiles a 64-bit Windows console program with Debian's MinGW-w64 (POSIX threads
# flavour, needed for std::thread and std::mutex). Everything is linked statically, so the
# .exe needs no MinGW DLLs beside it and runs on a bare Windows or under a plain Wine prefix.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMCREST_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMCREST_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMCREST_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMCREST_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMCREST_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc and winpthread all linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test binaries run through Wine (ctest and gtest discovery both honour this), by a wrapper
# that retries only when Wine itself could not reach its server.
find_program(LUMCREST_WINE NAMES wine wine64)
if(LUMCREST_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh)
endif()
