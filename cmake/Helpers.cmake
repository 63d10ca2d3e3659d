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

# harkener_test(NAME DIR <dir> LINK <targets...>): one GoogleTest binary per area.
function(harkener_test name)
  cmake_parse_arguments(ARG "" "DIR" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Every test file parses these; a precompiled copy saves seconds per file.
  target_precompile_headers(${name} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>;<gmock/gmock.h$<ANGLE-R>;<nlohmann/json.hpp$<ANGLE-R>;<filesystem$<ANGLE-R>;<functional$<ANGLE-R>;<map$<ANGLE-R>;<memory$<ANGLE-R>;<string$<ANGLE-R>;<vector$<ANGLE-R>>")
  # Test files keep their helpers in file-local namespaces under short names; they compile one by one.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "HARKENER_SOURCE_DIR=${PROJECT_SOURCE_DIR};HARKENER_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
