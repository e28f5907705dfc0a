# Precompiled headers (HW_PCH): the standard library and pugixml for every library, and
# GoogleTest and GoogleMock besides for every test program. Parsing them was most of the
# time spent on each file, and the sanitizer build compiles every file. Off by default, so
# that an ordinary build still finds a file that forgets an include.
#
# A precompiled header serves only files compiled with the flags it was made with: one is
# made for position-independent code (libraries), one for executables (the test programs),
# each by a small target of the same kind. Qt's targets keep flags of their own (Qt's
# definitions, position-independent executables): each of those with several files makes
# its own, with the Qt headers the console's files use most.
option(HW_PCH "Precompile the standard headers (faster, for the sanitizer build of CI)" OFF)

set(HW_PCH_STANDARD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <filesystem> <fstream> <functional> <list> <map> <memory> <mutex> <optional>
  <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)

set(HW_PCH_QT_HEADERS
  <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGridLayout> <QGroupBox> <QHBoxLayout> <QLabel>
  <QLineEdit> <QObject> <QPixmap> <QPointer> <QPushButton> <QRadioButton> <QString> <QTabWidget>
  <QTreeWidget> <QVBoxLayout> <QWidget>)
# A Qt target with fewer files than this spends more on its own header than it saves.
set(HW_PCH_QT_MIN_FILES 3)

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

# hw_use_qt_pch(target): a Qt target's own precompiled header, when it has files enough; the
# test kit's headers besides for one that links it.
function(hw_use_qt_pch target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources files)
  if(files LESS HW_PCH_QT_MIN_FILES)
    return()
  endif()
  set(headers ${HW_PCH_STANDARD_HEADERS} ${HW_PCH_QT_HEADERS})
  get_target_property(links ${target} LINK_LIBRARIES)
  if("hwconsole_testkit" IN_LIST links OR "Qt6::Test" IN_LIST links)
    list(APPEND headers <gmock/gmock.h> <gtest/gtest.h> <QTest>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# hw_use_lib_pch_everywhere(): the libraries' precompiled header in every library of the tree
# that has none, and their own in Qt's targets; called once, after every folder is added.
function(hw_use_lib_pch_everywhere)
  if(NOT TARGET hw_lib_pch)
    return()
  endif()
  hw_pch_targets_of(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^((STATIC|SHARED|MODULE|OBJECT)_LIBRARY|EXECUTABLE)$" OR target MATCHES "^hw_(lib|test)_pch$")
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
