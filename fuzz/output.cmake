# The fuzz target for what the hosts write, fuzz/output_fuzz.cpp: the host
# core's UTF-16 to UTF-8 conversion and its escapings (sheetstream/text.hpp),
# built as the render library builds them, with its vector steps. Included by
# fuzz/CMakeLists.txt (the libFuzzer build, clang with SHEETSTREAM_FUZZ) and
# by tests/cli/CMakeLists.txt, so the replay program over the seeds and the
# regressions runs in every test build. Either may come first.

if(NOT TARGET sheetstream-output-replay)
  # The same target as a plain program that replays files and folders.
  add_executable(sheetstream-output-replay ${PROJECT_SOURCE_DIR}/fuzz/output_fuzz.cpp)
  target_link_libraries(sheetstream-output-replay PRIVATE sheetstream-render)
  set_target_properties(sheetstream-output-replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(SHEETSTREAM_TESTS)
    set(SHEETSTREAM_OUTPUT_REPLAY_INPUTS ${PROJECT_SOURCE_DIR}/fuzz/seeds/output)
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/corpus/regressions/output)
      list(APPEND SHEETSTREAM_OUTPUT_REPLAY_INPUTS ${PROJECT_SOURCE_DIR}/tests/corpus/regressions/output)
    endif()
    add_test(NAME OutputFuzz.ReplaysSeedsAndRegressions
             COMMAND sheetstream-output-replay ${SHEETSTREAM_OUTPUT_REPLAY_INPUTS})
  endif()
endif()

if(SHEETSTREAM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET sheetstream-output-fuzz)
  add_executable(sheetstream-output-fuzz ${PROJECT_SOURCE_DIR}/fuzz/output_fuzz.cpp)
  target_link_libraries(sheetstream-output-fuzz PRIVATE sheetstream-render)
  target_compile_definitions(sheetstream-output-fuzz PRIVATE SHEETSTREAM_LIBFUZZER)
  target_compile_options(sheetstream-output-fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(sheetstream-output-fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(sheetstream-output-fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
