# What the WebAssembly build takes from outside its sysroot, as
# scripts/build-wasm hands it over: a copy of Debian's Highway and fast_float
# headers (from /usr/include they would bring the machine's C library
# headers in with them), and double-conversion's sources, compiled here as
# Debian ships it only compiled for the machine.
set(SHEETSTREAM_WASM_HEADERS "" CACHE PATH "Copied Highway and fast_float headers for the WebAssembly build")
set(SHEETSTREAM_DOUBLE_CONVERSION_SOURCE "" CACHE PATH "double-conversion's source tree for the WebAssembly build")
if(NOT IS_DIRECTORY "${SHEETSTREAM_WASM_HEADERS}/hwy" OR NOT IS_DIRECTORY "${SHEETSTREAM_WASM_HEADERS}/fast_float")
  message(FATAL_ERROR "SHEETSTREAM_WASM_HEADERS must hold hwy/ and fast_float/ (scripts/build-wasm copies them)")
endif()
if(NOT EXISTS "${SHEETSTREAM_DOUBLE_CONVERSION_SOURCE}/double-conversion/double-to-string.cc")
  message(FATAL_ERROR "SHEETSTREAM_DOUBLE_CONVERSION_SOURCE must be double-conversion's source tree (scripts/build-wasm fetches it)")
endif()
include_directories(SYSTEM ${SHEETSTREAM_WASM_HEADERS})
set(SHEETSTREAM_HWY_INCLUDE_DIR ${SHEETSTREAM_WASM_HEADERS} CACHE PATH "" FORCE)

file(GLOB SHEETSTREAM_DOUBLE_CONVERSION_SOURCES ${SHEETSTREAM_DOUBLE_CONVERSION_SOURCE}/double-conversion/*.cc)
add_library(sheetstream-double-conversion STATIC ${SHEETSTREAM_DOUBLE_CONVERSION_SOURCES})
target_include_directories(sheetstream-double-conversion SYSTEM PUBLIC ${SHEETSTREAM_DOUBLE_CONVERSION_SOURCE})
target_compile_options(sheetstream-double-conversion PRIVATE -w)
add_library(double-conversion::double-conversion ALIAS sheetstream-double-conversion)
