# hw_add_test_folder(folder): a folder of tests or test kits, added only when tests are built
# (BUILD_TESTING, on unless a build asks for the shipped programs alone).
function(hw_add_test_folder folder)
  if(BUILD_TESTING)
    add_subdirectory(${folder})
  endif()
endfunction()

# hw_add_gtest(target [TIMEOUT seconds] [ENVIRONMENT ...]): a GoogleTest program as one test
# that runs all its cases in one process. A process for each case cost more than most cases
# under the sanitizers (start-up and the leak check at exit); run one case with
# --gtest_filter. The time-out (900 s unless given) only guards against a hang.
function(hw_add_gtest target)
  cmake_parse_arguments(T "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# hw_add_test(NAME name SOURCES ... LIBS ... [TIMEOUT seconds]): one GoogleTest program and
# its test.
function(hw_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} hw_testkit GTest::gtest GTest::gmock GTest::gtest_main)
  hw_use_test_pch(${T_NAME})
  if(T_TIMEOUT)
    hw_add_gtest(${T_NAME} TIMEOUT ${T_TIMEOUT})
  else()
    hw_add_gtest(${T_NAME})
  endif()
endfunction()
