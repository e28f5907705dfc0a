# hw_add_test_folder(folder): a folder of tests or test kits, added only when tests are built
# (BUILD_TESTING, on unless a build asks for the shipped programs alone).
function(hw_add_test_folder folder)
  if(BUILD_TESTING)
    add_subdirectory(${folder})
  endif()
endfunction()

# hw_threaded_test(TESTS tests... TARGETS targets...): the tests start threads of their own, so
# scripts/tsan.sh runs them under ThreadSanitizer: they carry the label "threaded", and the
# target threaded_tests builds the targets they run (their programs and whatever else they
# start).
function(hw_threaded_test)
  cmake_parse_arguments(T "" "" "TESTS;TARGETS" ${ARGN})
  set_property(TEST ${T_TESTS} APPEND PROPERTY LABELS threaded)
  set_property(GLOBAL APPEND PROPERTY HW_THREADED_TARGETS ${T_TARGETS})
endfunction()

# Made once every folder has declared its tests.
function(hw_make_threaded_target)
  get_property(targets GLOBAL PROPERTY HW_THREADED_TARGETS)
  if(targets)
    add_custom_target(threaded_tests)
    add_dependencies(threaded_tests ${targets})
  endif()
endfunction()
if(BUILD_TESTING)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL hw_make_threaded_target)
endif()

# hw_check_threaded(target threaded): a test program whose own files start a thread must be
# declared THREADED, or ThreadSanitizer never sees it: the configuration fails on one that is
# not. What starts a thread: std::thread or std::jthread (not their ::id or
# ::hardware_concurrency), std::async, pthread_create, QThread, QtConcurrent.
function(hw_check_threaded target threaded)
  if(threaded)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
    if(NOT EXISTS ${path} OR NOT path MATCHES "\\.(cpp|cc|h|hpp)$")
      continue()
    endif()
    file(STRINGS ${path} hits REGEX "std::j?thread([^:_a-z]|$)|std::async|pthread_create|QThread|QtConcurrent")
    if(hits)
      list(GET hits 0 hit)
      string(STRIP "${hit}" hit)
      message(SEND_ERROR "${target}: ${path} starts threads (\"${hit}\"), but the test is not "
                          "declared THREADED, so ThreadSanitizer would never run it")
    endif()
  endforeach()
endfunction()

# A program whose cases all passed or skipped, and at least one skipped, ends with this code
# (hwtest::RunAllTests): ctest counts it as skipped, not passed. A failed case fails it all
# the same; its output names the cases that skipped.
set(HW_GTEST_SKIPPED_EXIT 77)

# hw_add_gtest(target [THREADED] [TIMEOUT seconds] [SHARDS n] [ENVIRONMENT ...]): a GoogleTest
# program as one test that runs all its cases in one process. A process for each case cost
# more than most cases under the sanitizers (start-up and the leak check at exit); run one
# case with --gtest_filter. The time-out (900 s unless given) only guards against a hang. A
# program whose cases take minutes in all runs as SHARDS tests (target_0 ...), each with its
# share of the cases (GoogleTest's shards), side by side. THREADED: its cases start threads
# (hw_threaded_test). The program links the libraries' static kits (HW_LINK_KITS,
# cmake/Link.cmake).
function(hw_add_gtest target)
  cmake_parse_arguments(T "THREADED" "TIMEOUT;SHARDS" "ENVIRONMENT" ${ARGN})
  hw_check_threaded(${target} ${T_THREADED})
  set_target_properties(${target} PROPERTIES HW_LINK_KITS ON)
  # g++ 12, optimising, warns falsely that a std::optional of a table of cases may be used
  # uninitialized (libstdc++'s known false positives): a warning, not an error, in tests.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set(tests)
  if(NOT T_SHARDS)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE ${HW_GTEST_SKIPPED_EXIT})
    if(T_ENVIRONMENT)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    list(APPEND tests ${target})
  else()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${target}_${shard} COMMAND ${target})
      set_tests_properties(${target}_${shard} PROPERTIES TIMEOUT ${T_TIMEOUT}
        SKIP_RETURN_CODE ${HW_GTEST_SKIPPED_EXIT}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard};${T_ENVIRONMENT}")
      list(APPEND tests ${target}_${shard})
    endforeach()
  endif()
  if(T_THREADED)
    hw_threaded_test(TESTS ${tests} TARGETS ${target})
  endif()
endfunction()

# hw_add_test(NAME name SOURCES ... LIBS ... [THREADED] [TIMEOUT seconds] [SHARDS n]): one
# GoogleTest program and its test (or its shards' tests).
function(hw_add_test)
  cmake_parse_arguments(T "THREADED" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} hw_testkit GTest::gtest GTest::gmock hw_gtest_main)
  hw_use_test_pch(${T_NAME})
  # Under the sanitizers a test program's own files carry no line tables: a failed check
  # names its file and line itself, a sanitizer's report names the test's functions, and
  # the code under test keeps its line tables. A fifth of each test's compile is spared.
  if(HW_SANITIZE)
    target_compile_options(${T_NAME} PRIVATE -g0)
  endif()
  set(options)
  if(T_TIMEOUT)
    list(APPEND options TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_SHARDS)
    list(APPEND options SHARDS ${T_SHARDS})
  endif()
  if(T_THREADED)
    list(APPEND options THREADED)
  endif()
  hw_add_gtest(${T_NAME} ${options})
endfunction()
