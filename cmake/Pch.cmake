# Precompiled headers (HW_PCH): the standard library and pugixml for every library, and
# GoogleTest and GoogleMock besides for every test program. Parsing them was most of the
# time spent on each file, and the sanitizer build compiles every file. Off by default, so
# that an ordinary build still finds a file that forgets an include.
#
# A precompiled header serves only files compiled with the flags it was made with: one is
# made for position-independent code (libraries), one for executables (the test programs),
# each by a small target of the same kind. Qt's targets keep flags of their own (Qt's
# definitions, position-independent executables): they share two more, with the Qt headers
# the console's files use most, one for the libraries and programs and one, with the test
# headers besides, for the tests.
option(HW_PCH "Precompile the standard headers (faster, for the sanitizer build of CI)" OFF)

set(HW_PCH_STANDARD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <filesystem> <fstream> <functional> <list> <map> <memory> <mutex> <optional>
  <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)

set(HW_PCH_QT_HEADERS
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGridLayout> <QGroupBox> <QHBoxLayout> <QLabel>
  <QLineEdit> <QObject> <QPixmap> <QPointer> <QPushButton> <QRadioButton> <QString> <QTabWidget>
  <QTreeWidget> <QVBoxLayout> <QWidget>)

if(HW_PCH)
  # Thread support is part of what a precompiled header records; some packages' flags ask
  # for it, so every file is compiled with it.
  add_compile_options(-pthread)
  add_library(hw_lib_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch/Holder.cpp)
  target_link_libraries(hw_lib_pch PRIVATE pugixml::pugixml)
  target_precompile_headers(hw_lib_pch PRIVATE ${HW_PCH_STANDARD_HEADERS} <pugixml.hpp>)
  if(BUILD_TESTING)
    add_executable(hw_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/pch/TestMain.cpp)
    target_link_libraries(hw_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads pugixml::pugixml)
    target_precompile_headers(hw_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${HW_PCH_STANDARD_HEADERS}
                              <pugixml.hpp>)
  endif()
endif()

# hw_make_qt_pch(): the Qt targets' two precompiled headers; called where Qt is found.
function(hw_make_qt_pch)
  if(NOT HW_PCH)
    return()
  endif()
  set(qt Qt6::Widgets Qt6::DBus Qt6::Network)
  add_library(hw_qt_lib_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/Holder.cpp)
  target_link_libraries(hw_qt_lib_pch PRIVATE ${qt})
  target_precompile_headers(hw_qt_lib_pch PRIVATE ${HW_PCH_STANDARD_HEADERS} ${HW_PCH_QT_HEADERS})
  if(BUILD_TESTING)
    add_executable(hw_qt_test_pch EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/pch/TestMain.cpp)
    # QtTest's headers without its definitions, which name each test's own folders.
    target_link_libraries(hw_qt_test_pch PRIVATE ${qt} GTest::gtest GTest::gmock)
    target_include_directories(hw_qt_test_pch SYSTEM PRIVATE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(hw_qt_test_pch PRIVATE QT_TESTLIB_LIB)
    target_precompile_headers(hw_qt_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${HW_PCH_STANDARD_HEADERS}
                              ${HW_PCH_QT_HEADERS} <QTest>)
  endif()
endfunction()

# hw_use_test_pch(target): the test programs' precompiled header in a test program.
function(hw_use_test_pch target)
  if(TARGET hw_test_pch)
    target_precompile_headers(${target} REUSE_FROM hw_test_pch)
  endif()
endfunction()

function(hw_pch_targets_of dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    hw_pch_targets_of(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# hw_use_qt_pch(target): the Qt tests' precompiled header in a Qt target that links the test
# kit, the Qt libraries' one in any other.
function(hw_use_qt_pch target)
  get_target_property(links ${target} LINK_LIBRARIES)
  if(TARGET hw_qt_test_pch AND ("hwconsole_testkit" IN_LIST links OR "Qt6::Test" IN_LIST links))
    target_precompile_headers(${target} REUSE_FROM hw_qt_test_pch)
  elseif(TARGET hw_qt_lib_pch)
    target_precompile_headers(${target} REUSE_FROM hw_qt_lib_pch)
  endif()
endfunction()

# hw_use_lib_pch_everywhere(): the libraries' precompiled header in every library of the tree
# that has none, and Qt's in Qt's targets; called once, after every folder is added.
function(hw_use_lib_pch_everywhere)
  if(NOT TARGET hw_lib_pch)
    return()
  endif()
  hw_pch_targets_of(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^((STATIC|SHARED|MODULE|OBJECT)_LIBRARY|EXECUTABLE)$" OR target MATCHES "^hw_(|qt_)(lib|test)_pch$")
      continue()
    endif()
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    if(automoc)
      hw_use_qt_pch(${target})
    elseif(type MATCHES "LIBRARY$")
      target_precompile_headers(${target} REUSE_FROM hw_lib_pch)
    endif()
  endforeach()
endfunction()
