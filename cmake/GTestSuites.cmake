# Run by ctest before it runs anything: registers the GoogleTest suites of a test binary, one process
# per suite rather than per test, because loading a binary and its ~160 shared libraries costs more
# than most tests do. Under AddressSanitizer a process costs several times more to start and end, so
# there several light suites share one process.
#
# Inputs: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_ENVIRONMENT (a ;-list), BIG_MEMORY_SUITES (suites
# holding a gigabyte of model data: they share one lock, so two never run at once), LONG_SUITES (suites
# that run for many seconds: started first, so the run does not end on one of them while the other
# cores idle), SUITES_PER_PROCESS (how many light suites share a process), CTEST_FILE (the cache of the
# generated registrations, rewritten when the binary, the suite lists or this script are newer).

# ctest reads this file with no policies set; its functions keep the ones set here.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)

# Registers one process running `suites` (a ;-list) under `name`.
function(harkener_register_process name suites)
  set(environment "")
  foreach(entry IN LISTS TEST_ENVIRONMENT)
    string(APPEND environment " [==[${entry}]==]")
  endforeach()
  list(TRANSFORM suites APPEND ".*")
  list(JOIN suites ":" filter)
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " ENVIRONMENT${environment})\n")
  if(name IN_LIST BIG_MEMORY_SUITES)
    # Started first: they run one after another, and a chain started late leaves the other cores idle
    # at the end.
    string(APPEND script
      "set_tests_properties([==[${name}]==] PROPERTIES RESOURCE_LOCK harkener_big_memory COST 1000)\n")
  elseif(name IN_LIST LONG_SUITES)
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES COST 500)\n")
  endif()
  set(script "${script}" PARENT_SCOPE)
endfunction()

# Light suites gather in `batch` until it is full; heavy and long ones run alone.
function(harkener_register_suite suite)
  if(SUITES_PER_PROCESS GREATER 1 AND NOT suite IN_LIST BIG_MEMORY_SUITES AND NOT suite IN_LIST LONG_SUITES)
    list(APPEND batch "${suite}")
    list(LENGTH batch size)
    if(size LESS SUITES_PER_PROCESS)
      set(batch "${batch}" PARENT_SCOPE)
      return()
    endif()
    harkener_flush_batch()
  else()
    harkener_register_process("${suite}" "${suite}")
  endif()
  set(batch "${batch}" PARENT_SCOPE)
  set(script "${script}" PARENT_SCOPE)
endfunction()

# A shared process is named after its suites joined by "+", so a failure names where to look.
macro(harkener_flush_batch)
  if(batch)
    list(JOIN batch "+" batch_name)
    harkener_register_process("${batch_name}" "${batch}")
    set(batch "")
  endif()
endmacro()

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
  set(batch "")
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
    harkener_flush_batch()
  endif()
  file(WRITE "${CTEST_FILE}" "${script}")
endif()
include("${CTEST_FILE}")
cmake_policy(POP)
