# The reader's fuzz target, fuzz/reader_fuzz.cpp, over the utility library's
# XML pull reader. Included by fuzz/CMakeLists.txt (the libFuzzer build,
# clang with SHEETSTREAM_FUZZ) and by tests/platform/CMakeLists.txt, so the
# replay program over the seeds and the regressions runs in every test build.
# Either may come first.

include(${CMAKE_CURRENT_LIST_DIR}/replay.cmake)

if(NOT TARGET sheetstream-reader-replay)
  # The same target as a plain program that replays files and folders.
  add_executable(sheetstream-reader-replay ${PROJECT_SOURCE_DIR}/fuzz/reader_fuzz.cpp)
  target_link_libraries(sheetstream-reader-replay PRIVATE sheetstream-hostutil)
  sheetstream_fuzz_replay(reader Reader)
endif()

# The libFuzzer build compiles the reader into the target itself, so that
# libFuzzer sees its coverage and the sanitizers need no shared runtime.
if(SHEETSTREAM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET sheetstream-reader-fuzz)
  file(GLOB SHEETSTREAM_READER_FUZZ_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/platform/xml/*.cpp ${PROJECT_SOURCE_DIR}/platform/heap/*.cpp)
  add_executable(sheetstream-reader-fuzz ${PROJECT_SOURCE_DIR}/fuzz/reader_fuzz.cpp ${SHEETSTREAM_READER_FUZZ_SOURCES})
  target_include_directories(sheetstream-reader-fuzz PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(sheetstream-reader-fuzz PRIVATE sheetstream-simd)
  target_compile_definitions(sheetstream-reader-fuzz PRIVATE SHEETSTREAM_LIBFUZZER)
  target_compile_options(sheetstream-reader-fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(sheetstream-reader-fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(sheetstream-reader-fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
