# The text conversions' fuzz target, fuzz/text_fuzz.cpp, over the utility
# library's UTXMLGetDouble, UTXMLGetDecDWord and UTXMLGetDateTime. Included by
# fuzz/CMakeLists.txt (the libFuzzer build, clang with SHEETSTREAM_FUZZ) and
# by tests/properties/CMakeLists.txt, so the replay program over the seeds
# and the regressions runs in every test build. Either may come first.

include(${CMAKE_CURRENT_LIST_DIR}/replay.cmake)

if(NOT TARGET sheetstream-text-replay)
  # The same target as a plain program that replays files and folders.
  add_executable(sheetstream-text-replay ${PROJECT_SOURCE_DIR}/fuzz/text_fuzz.cpp)
  target_link_libraries(sheetstream-text-replay PRIVATE sheetstream-hostutil)
  sheetstream_fuzz_replay(text Text)
endif()

# The libFuzzer build compiles the conversions into the target itself, so
# that libFuzzer sees their coverage and the sanitizers need no shared runtime.
if(SHEETSTREAM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET sheetstream-text-fuzz)
  file(GLOB SHEETSTREAM_TEXT_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/text/*.cpp)
  add_executable(sheetstream-text-fuzz ${PROJECT_SOURCE_DIR}/fuzz/text_fuzz.cpp ${SHEETSTREAM_TEXT_FUZZ_SOURCES})
  target_include_directories(sheetstream-text-fuzz PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/platform)
  target_compile_definitions(sheetstream-text-fuzz PRIVATE SHEETSTREAM_LIBFUZZER)
  target_compile_options(sheetstream-text-fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(sheetstream-text-fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(sheetstream-text-fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
