# The position records' fuzz target, fuzz/position_fuzz.cpp: any 56 bytes
# put back with VwSetData into a block reading one of a few fixed
# workbooks, then read from. Included by fuzz/CMakeLists.txt (the libFuzzer
# build, clang with SHEETSTREAM_FUZZ) and by tests/robustness/CMakeLists.txt,
# so the replay program over the seeds and the regressions runs in every
# test build. Either may come first.

# The target signs records the way the reader does, with the reader's own
# hash from its internal header; the shared corpus adds four real files to
# the fixed workbooks when it is beside the repository.
set(SHEETSTREAM_POSITION_FUZZ_CORPUS "${PROJECT_SOURCE_DIR}/../shared/corpus")

include(${CMAKE_CURRENT_LIST_DIR}/replay.cmake)

if(NOT TARGET sheetstream-position-replay)
  # The same target as a plain program that replays files and folders,
  # against the built filter and utility library.
  add_executable(sheetstream-position-replay ${PROJECT_SOURCE_DIR}/fuzz/position_fuzz.cpp)
  target_include_directories(sheetstream-position-replay PRIVATE ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(sheetstream-position-replay PRIVATE sheetstream-simd)
  target_compile_definitions(sheetstream-position-replay PRIVATE
    SHEETSTREAM_CORPUS_DIR="${SHEETSTREAM_POSITION_FUZZ_CORPUS}")
  target_link_libraries(sheetstream-position-replay PRIVATE sheetstream sheetstream-hostutil)
  sheetstream_fuzz_replay(position Position)
endif()

if(SHEETSTREAM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET sheetstream-position-fuzz)
  file(GLOB SHEETSTREAM_POSITION_FUZZ_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/frame/*.cpp ${PROJECT_SOURCE_DIR}/host/*.cpp
    ${PROJECT_SOURCE_DIR}/workbook/*.cpp ${PROJECT_SOURCE_DIR}/properties/*.cpp
    ${PROJECT_SOURCE_DIR}/platform/heap/*.cpp ${PROJECT_SOURCE_DIR}/platform/xml/*.cpp
    ${PROJECT_SOURCE_DIR}/platform/text/*.cpp)
  set_source_files_properties(${SHEETSTREAM_POSITION_FUZZ_SOURCES} PROPERTIES COMPILE_OPTIONS "-fno-exceptions;-fno-rtti")
  add_executable(sheetstream-position-fuzz ${PROJECT_SOURCE_DIR}/fuzz/position_fuzz.cpp ${SHEETSTREAM_POSITION_FUZZ_SOURCES})
  target_include_directories(sheetstream-position-fuzz PRIVATE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(sheetstream-position-fuzz PRIVATE sheetstream-simd)
  target_compile_definitions(sheetstream-position-fuzz PRIVATE SHEETSTREAM_LIBFUZZER
    SHEETSTREAM_CORPUS_DIR="${SHEETSTREAM_POSITION_FUZZ_CORPUS}")
  target_compile_options(sheetstream-position-fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(sheetstream-position-fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(sheetstream-position-fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
