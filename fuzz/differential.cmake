# The differential fuzz target, fuzz/differential_fuzz.cpp: our reader
# against libxml2's on any bytes, through the corpus differential test's
# walks and references. Included by fuzz/CMakeLists.txt (the libFuzzer
# build) and by tests/corpus/CMakeLists.txt, which runs the replay program
# over the seeds and the regressions. Either may come first.

find_package(LibXml2 REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/replay.cmake)

if(NOT TARGET sheetstream-differential-replay AND TARGET sheetstream-differential)
  # The scans' window kernels, the index's stage one and the table of
  # encoding names are compiled in: the library exports none of its own names.
  add_executable(sheetstream-differential-replay ${PROJECT_SOURCE_DIR}/fuzz/differential_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/platform/xml/simd.cpp ${PROJECT_SOURCE_DIR}/platform/xml/index.cpp
    ${PROJECT_SOURCE_DIR}/platform/xml/encoding_names.cpp)
  target_include_directories(sheetstream-differential-replay PRIVATE ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(sheetstream-differential-replay PRIVATE sheetstream-differential sheetstream-simd)
  sheetstream_fuzz_replay(differential Differential)
endif()

# The libFuzzer build compiles the reader and the walks into the target, so
# that libFuzzer sees the reader's coverage; libxml2 is Debian's.
if(SHEETSTREAM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TARGET sheetstream-differential-fuzz)
  file(GLOB SHEETSTREAM_DIFFERENTIAL_FUZZ_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/platform/xml/*.cpp ${PROJECT_SOURCE_DIR}/platform/heap/*.cpp
    ${PROJECT_SOURCE_DIR}/platform/text/*.cpp)
  add_executable(sheetstream-differential-fuzz ${PROJECT_SOURCE_DIR}/fuzz/differential_fuzz.cpp
    ${SHEETSTREAM_DIFFERENTIAL_FUZZ_SOURCES}
    ${PROJECT_SOURCE_DIR}/tests/corpus/libxml2_model.cpp
    ${PROJECT_SOURCE_DIR}/tests/corpus/reader_walk.cpp
    ${PROJECT_SOURCE_DIR}/tests/corpus/workbook_vocabulary.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/memory_file.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/text.cpp)
  target_include_directories(sheetstream-differential-fuzz PRIVATE ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  target_link_libraries(sheetstream-differential-fuzz PRIVATE sheetstream-simd)
  target_compile_definitions(sheetstream-differential-fuzz PRIVATE SHEETSTREAM_LIBFUZZER
    SHEETSTREAM_CORPUS_DIR="${PROJECT_SOURCE_DIR}/../shared/corpus" SHEETSTREAM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_compile_options(sheetstream-differential-fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(sheetstream-differential-fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(sheetstream-differential-fuzz PRIVATE LibXml2::LibXml2)
  set_target_properties(sheetstream-differential-fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
