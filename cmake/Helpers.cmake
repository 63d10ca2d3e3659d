# harkener_library(NAME DIR <dir> [RECURSE] [EXCLUDE <regex>] LINK <targets...>)
# One library per folder, sources found by glob so new files need no CMake edit.
# A folder with no sources yet becomes an interface library.
function(harkener_library name)
  cmake_parse_arguments(ARG "RECURSE" "DIR;EXCLUDE" "LINK" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  endif()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# harkener_test_code(TARGET): compile options for test code; the libraries it calls keep their own
# flags. Test code is compiled unoptimised: GoogleTest expansions take a quarter longer to compile at
# -O1 under g++ and twice as long under clang (see harkener_test for where g++ pays for it). Under
# the sanitizers it also goes without the fuzzers' coverage counters and without the sanitizers' own
# checks: they are there for the code the tests drive, and on unoptimised test code AddressSanitizer
# costs a third of its compile time and slows its reference loops several times, the
# undefined-behaviour checks a fifth of what is left. Its heap blocks still come from the checker,
# with their red zones.
function(harkener_test_code target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0>)
  if(HARKENER_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize-coverage=${HARKENER_FUZZ_COVERAGE})
  endif()
  if(HARKENER_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=address,undefined)
  endif()
endfunction()

# harkener_project_archives(OUT <targets...>): the project's static libraries the targets link,
# directly or through others.
function(harkener_project_archives out)
  set(found "")
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR item IN_LIST found)
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND found ${item})
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(archives "")
  foreach(item IN LISTS found)
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives ${item})
    endif()
  endforeach()
  set(${out} ${archives} PARENT_SCOPE)
endfunction()

# harkener_test(NAME DIR <dir> LINK <targets...> [OPTIMISED] [BIG_MEMORY <suites...>] [LONG <suites...>]):
# one GoogleTest binary per area. Tests run a process per suite, several light suites per process under
# AddressSanitizer. The suites listed in BIG_MEMORY hold much model data: they run one at a time, each
# beside the lighter suites, so no core idles while they run. Those listed in LONG start first.
function(harkener_test name)
  cmake_parse_arguments(ARG "OPTIMISED" "DIR" "LINK;BIG_MEMORY;LONG" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # The linker keeps the first copy it meets of an inline or template function (nlohmann-json, the
  # standard containers, our own header templates). The project's libraries are loaded whole ahead of
  # the test objects, so a library's calls run its own copies, compiled as the library is: optimised,
  # and under the sanitizers instrumented. Test code compiled without them would otherwise hide
  # those calls from the checks.
  harkener_project_archives(archives ${ARG_LINK} test_support)
  list(TRANSFORM archives REPLACE "(.+)" "$<TARGET_FILE:\\1>")
  list(JOIN archives " " archives)
  target_link_options(${name} PRIVATE "SHELL:-Wl,--whole-archive ${archives} -Wl,--no-whole-archive")
  # Test files compile in unity batches like the libraries (a batch of eight costs about what two
  # files cost alone), so their file-local names must not clash. Every test file includes GoogleTest
  # and most nlohmann-json: precompiled once per binary, they are not parsed again for every batch.
  harkener_test_code(${name})
  # Test code whose tests compute their own reference results (direct loops beside the kernels) is
  # compiled at -O1 by g++, the plain build, for a quarter more compile time; clang, the sanitizer
  # build, keeps -O0, where it would double the compile time. Elsewhere the work is the libraries'.
  if(ARG_OPTIMISED AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O1>)
  endif()
  target_precompile_headers(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<filesystem$<ANGLE-R>>)
  # One ctest entry per suite, listed when ctest starts (see GTestSuites.cmake). Suites run side by
  # side: OpenMP threads that spin on after oneDNN's parallel regions would take the cores of the
  # suites beside them (a fifth of the run on two cores), so they sleep at once.
  set(suites_per_process 1)
  if(HARKENER_SANITIZE)
    set(suites_per_process 8)
  endif()
  set(test_environment "HARKENER_SOURCE_DIR=${PROJECT_SOURCE_DIR};HARKENER_BINARY_DIR=${PROJECT_BINARY_DIR};OMP_WAIT_POLICY=passive")
  if(NOT HARKENER_SANITIZE AND NOT HARKENER_TSAN)
    # Large arrays on huge pages where the kernel allows them: the model tables fork a child per row,
    # and each child faults its arrays in 2 MB at a time instead of 4 KB (a fifth of those tables' time).
    string(APPEND test_environment ";GLIBC_TUNABLES=glibc.malloc.hugetlb=1")
    # Symbols bound once at start: a forked child would otherwise look up each library function it
    # calls for the first time again, in every row (a twentieth of those tables' time).
    string(APPEND test_environment ";LD_BIND_NOW=1")
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(TEST_EXECUTABLE [==[$<TARGET_FILE:${name}>]==])
set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TEST_ENVIRONMENT [==[${test_environment}]==])
set(BIG_MEMORY_SUITES [==[${ARG_BIG_MEMORY}]==])
set(LONG_SUITES [==[${ARG_LONG}]==])
set(SUITES_PER_PROCESS ${suites_per_process})
set(CTEST_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
