# hw_add_test_folder(folder): a folder of tests or test kits, added only when tests are built
# (BUILD_TESTING, on unless a build asks for the shipped programs alone).
function(hw_add_test_folder folder)
  if(BUILD_TESTING)
    add_subdirectory(${folder})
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
