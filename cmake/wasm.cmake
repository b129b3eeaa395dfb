# WebAssembly build with Debian's emscripten, its programs and tests run by node:
#
#   cmake -S . -B build/wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm.cmake [-DCLASSIFICATORE_ISA=simd128]
#
# GoogleTest is built from Debian's sources (/usr/src/googletest, package googletest) with
# emscripten: CMakeLists.txt does it when it finds no GoogleTest for the target.

# node 20 fetches the .wasm beside a program through its own fetch, which takes no file path.
find_program(NODE_JS_EXECUTABLE NAMES nodejs node REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NODE_JS_EXECUTABLE} --no-experimental-fetch)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
# Linking at -O2 and above runs emscripten's JavaScript optimiser, which needs Debian's acorn.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
# No shared libraries on WebAssembly.
set(CLASSIFICATORE_CONDIVISA OFF CACHE BOOL "Build and install libclassificatore.so as well")
