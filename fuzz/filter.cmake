# The whole filter's fuzz target, fuzz/filter_fuzz.cpp: documents through
# the filter with a host that stops, resumes and misbehaves as the input's
# first bytes say. Included by fuzz/CMakeLists.txt (the libFuzzer build,
# clang with SHEETSTREAM_FUZZ) and by tests/robustness/CMakeLists.txt, so
# the replay program over the seeds, the regressions and the shared corpus
# runs in every test build. Either may come first.

include(${CMAKE_CURRENT_LIST_DIR}/replay.cmake)

if(NOT TARGET sheetstream-filter-replay)
  # The same target as a plain program that replays files and folders,
  # against the built filter and utility library.
  add_executable(sheetstream-filter-replay ${PROJECT_SOURCE_DIR}/fuzz/filter_fuzz.cpp)
  target_link_libraries(sheetstream-filter-replay PRIVATE sheetstream sheetstream-hostutil)
  sheetstream_fuzz_replay(filter Filter)
  if(SHEETSTREAM_TESTS)
    # Real writers' workbooks, read from where they lie, each under a few
    # hosts; reported skipped, saying why, where the corpus is not there.
    add_test(NAME FilterFuzz.ReplaysTheSharedCorpus
             COMMAND sheetstream-filter-replay --documents --if-present ${PROJECT_SOURCE_DIR}/../shared/corpus)
    set_tests_properties(FilterFuzz.ReplaysTheSharedCorpus PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

# The libFuzzer build compiles the filter and the utility library into the
# target itself, so that libFuzzer sees their coverage; both keep their own
# flags.
if(SHEETSTREAM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET sheetstream-filter-fuzz)
  file(GLOB SHEETSTREAM_FILTER_FUZZ_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/frame/*.cpp ${PROJECT_SOURCE_DIR}/host/*.cpp
    ${PROJECT_SOURCE_DIR}/workbook/*.cpp ${PROJECT_SOURCE_DIR}/properties/*.cpp
    ${PROJECT_SOURCE_DIR}/platform/heap/*.cpp ${PROJECT_SOURCE_DIR}/platform/xml/*.cpp
    ${PROJECT_SOURCE_DIR}/platform/text/*.cpp)
  set_source_files_properties(${SHEETSTREAM_FILTER_FUZZ_SOURCES} PROPERTIES COMPILE_OPTIONS "-fno-exceptions;-fno-rtti")
  add_executable(sheetstream-filter-fuzz ${PROJECT_SOURCE_DIR}/fuzz/filter_fuzz.cpp ${SHEETSTREAM_FILTER_FUZZ_SOURCES})
  target_include_directories(sheetstream-filter-fuzz PRIVATE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(sheetstream-filter-fuzz PRIVATE sheetstream-simd)
  target_compile_definitions(sheetstream-filter-fuzz PRIVATE SHEETSTREAM_LIBFUZZER)
  target_compile_options(sheetstream-filter-fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(sheetstream-filter-fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(sheetstream-filter-fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
