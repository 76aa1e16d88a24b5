# What every fuzz fragment's replay program shares: it is put in fuzz/ of the
# build tree, and a test build runs it over the target's seeds and the
# inputs a fuzzer found (tests/corpus/regressions/<target>/), as the test
# <Name>Fuzz.ReplaysSeedsAndRegressions. Included by each fragment.
include_guard(GLOBAL)

function(sheetstream_fuzz_replay target name)
  set_target_properties(sheetstream-${target}-replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(SHEETSTREAM_TESTS)
    set(inputs ${PROJECT_SOURCE_DIR}/fuzz/seeds/${target})
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/corpus/regressions/${target})
      list(APPEND inputs ${PROJECT_SOURCE_DIR}/tests/corpus/regressions/${target})
    endif()
    add_test(NAME ${name}Fuzz.ReplaysSeedsAndRegressions COMMAND sheetstream-${target}-replay ${inputs})
  endif()
endfunction()
