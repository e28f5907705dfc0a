# hw_add_test_folder(folder): a folder of tests or test kits, added only when tests are built
# (BUILD_TESTING, on unless a build asks for the shipped programs alone).
function(hw_add_test_folder folder)
  if(BUILD_TESTING)
    add_subdirectory(${folder})
  endif()
endfunction()

# The test programs share one precompiled header of GoogleTest, GoogleMock and the standard
# library: parsing them was most of the time spent on each test file. An executable holds it,
# so that it is compiled with the flags of the programs that reuse it.
option(HW_TEST_PCH "Precompile the headers every test program includes" ON)
if(BUILD_TESTING AND HW_TEST_PCH)
  add_executable(hw_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/TestPch.cpp)
  target_link_libraries(hw_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(hw_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
    <sstream> <string> <string_view> <thread> <utility> <vector>)
endif()

# hw_use_test_pch(target): the shared precompiled header in a test program.
function(hw_use_test_pch target)
  if(TARGET hw_test_pch)
    target_precompile_headers(${target} REUSE_FROM hw_test_pch)
  endif()
endfunction()

# hw_add_test(NAME name SOURCES ... LIBS ... [TIMEOUT seconds]): one GoogleTest program, each
# case its own ctest entry; the time-out (300 s unless given) only guards against a hang.
function(hw_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} hw_testkit GTest::gtest GTest::gmock GTest::gtest_main)
  hw_use_test_pch(${T_NAME})
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
