# Builds the WebAssembly module (js/) with Debian's emscripten: its own
# toolchain file, which sets the compilers, the sysroot and EMSCRIPTEN.
# scripts/build-wasm uses it and hands over the headers and sources of
# cmake/wasm-dependencies.cmake. Debian ships only the wasm32 libraries, so
# pointers and size_t are 4 bytes.
if(NOT DEFINED SHEETSTREAM_EMSCRIPTEN_ROOT)
  set(SHEETSTREAM_EMSCRIPTEN_ROOT /usr/share/emscripten)
endif()
include(${SHEETSTREAM_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
set(SHEETSTREAM_TESTS OFF CACHE BOOL "" FORCE)
set(SHEETSTREAM_PYTHON OFF CACHE BOOL "" FORCE)
# memory.copy and memory.fill for memcpy and memset, in every engine that
# runs WebAssembly SIMD.
set(CMAKE_C_FLAGS_INIT "-mbulk-memory")
set(CMAKE_CXX_FLAGS_INIT "-mbulk-memory")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mbulk-memory")
