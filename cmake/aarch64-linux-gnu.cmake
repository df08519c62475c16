# Cross-compiles a static Linux ARM64 program with Debian's g++-aarch64-linux-gnu. Test
# binaries, and the program the end-to-end tests start, run through qemu-aarch64 (Debian's
# qemu-user) on another kind of machine.
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(LUMCREST_AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${LUMCREST_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMCREST_AARCH64_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMCREST_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to copy to a server: the C and C++ libraries linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(LUMCREST_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(LUMCREST_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMCREST_QEMU_AARCH64})
endif()
