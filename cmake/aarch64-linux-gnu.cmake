# Cross build for aarch64 Linux with Debian's cross compiler (g++-aarch64-linux-gnu), its tests
# run on this machine by qemu-user (qemu-user-static) with the target's C library:
#
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# GoogleTest is built from Debian's sources (/usr/src/googletest, package googletest) with the
# cross compiler: CMakeLists.txt does it when it finds no GoogleTest for the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet_della_build aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${triplet_della_build}-gcc)
set(CMAKE_CXX_COMPILER ${triplet_della_build}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet_della_build})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest, gtest_discover_tests and add_test of a target run the target's programs through it; the
# tests that start the project's programs themselves prefix it too (CLASSIFICATORE_EMULATORE).
find_program(QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64} -L /usr/${triplet_della_build})
