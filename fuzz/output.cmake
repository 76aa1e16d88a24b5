# The fuzz target for what the hosts write, fuzz/output_fuzz.cpp: the host
# core's UTF-16 to UTF-8 conversion and its escapings (sheetstream/text.hpp),
# built as the render library builds them, with its vector steps. Included by
# fuzz/CMakeLists.txt (the libFuzzer build, clang with SHEETSTREAM_FUZZ) and
# by tests/cli/CMakeLists.txt, so the replay program over the seeds and the
# regressions runs in every test build. Either may come first.

include(${CMAKE_CURRENT_LIST_DIR}/replay.cmake)

if(NOT TARGET sheetstream-output-replay)
  # The same target as a plain program that replays files and folders.
  add_executable(sheetstream-output-replay ${PROJECT_SOURCE_DIR}/fuzz/output_fuzz.cpp)
  target_link_libraries(sheetstream-output-replay PRIVATE sheetstream-render)
  sheetstream_fuzz_replay(output Output)
endif()

if(SHEETSTREAM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET sheetstream-output-fuzz)
  add_executable(sheetstream-output-fuzz ${PROJECT_SOURCE_DIR}/fuzz/output_fuzz.cpp)
  target_link_libraries(sheetstream-output-fuzz PRIVATE sheetstream-render)
  target_compile_definitions(sheetstream-output-fuzz PRIVATE SHEETSTREAM_LIBFUZZER)
  target_compile_options(sheetstream-output-fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(sheetstream-output-fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(sheetstream-output-fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
