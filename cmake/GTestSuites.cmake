# Run by ctest before it runs anything: registers one test per GoogleTest suite of a test binary.
# A process per suite rather than per test, because loading a binary and its ~160 shared libraries
# costs more than most tests do.
#
# Inputs: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_ENVIRONMENT (a ;-list), BIG_MEMORY_SUITES (suites
# holding a gigabyte of model data: they share one lock, so two never run at once), CTEST_FILE (the
# cache of the generated registrations, rewritten when the binary, the suite lists or this script are
# newer).

function(harkener_register_suite suite)
  set(environment "")
  foreach(entry IN LISTS TEST_ENVIRONMENT)
    string(APPEND environment " [==[${entry}]==]")
  endforeach()
  string(APPEND script
    "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " ENVIRONMENT${environment})\n")
  list(FIND BIG_MEMORY_SUITES "${suite}" big_memory)
  if(NOT big_memory EQUAL -1)
    # Started first: they run one after another, and a chain started late leaves the other cores idle
    # at the end.
    string(APPEND script
      "set_tests_properties([==[${suite}]==] PROPERTIES RESOURCE_LOCK harkener_big_memory COST 1000)\n")
  endif()
  set(script "${script}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${CTEST_FILE}" OR NOT "${CTEST_FILE}" IS_NEWER_THAN "${TEST_EXECUTABLE}"
   OR NOT "${CTEST_FILE}" IS_NEWER_THAN "${CMAKE_PARENT_LIST_FILE}"
   OR NOT "${CTEST_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  execute_process(
    COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result)
  set(script "")
  if(NOT result EQUAL 0)
    # A test that fails and says why, instead of silently running nothing.
    string(APPEND script
      "add_test([==[${TEST_EXECUTABLE}_NOT_LISTED]==] [==[${TEST_EXECUTABLE}]==] --gtest_list_tests)\n")
  else()
    # Brackets and semicolons appear only in printed parameters; they would upset list splitting.
    string(REGEX REPLACE "[][;]" " " listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      # Suite lines start in the first column and end with '.', optionally followed by
      # "  # TypeParam = ..."; test lines are indented; anything else (a banner) is skipped.
      if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
        harkener_register_suite("${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  file(WRITE "${CTEST_FILE}" "${script}")
endif()
include("${CTEST_FILE}")
