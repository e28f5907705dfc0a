# Puts the shipped settings into a program folder and makes its record folders; run by
# `cmake --install` and by the tests:
#   cmake -DHW_PROGRAM_FOLDER=<folder> -P xml/InstallDefaults.cmake
# A file already there is kept whatever it holds, so a reinstall keeps the user's
# settings; a folder already there keeps its owner and mode. Nothing is written through a
# link. The files that keep a password as plain text and the record folders are private
# to the installing user.
if(NOT HW_PROGRAM_FOLDER)
  message(FATAL_ERROR "HW_PROGRAM_FOLDER is not set")
endif()
set(hw_defaults "${CMAKE_CURRENT_LIST_DIR}/defaults")
set(hw_shared OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(hw_private OWNER_READ OWNER_WRITE)
set(hw_open_folder OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(hw_private_folder OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(hw_folder folder)
  if(IS_SYMLINK "${folder}")
    message(FATAL_ERROR "Not installing through the link ${folder}")
  elseif(NOT EXISTS "${folder}")
    file(MAKE_DIRECTORY "${folder}")
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS ${ARGN})
    message(STATUS "Installing: ${folder}")
  elseif(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "Not a folder: ${folder}")
  endif()
endfunction()

function(hw_default name)
  set(target "${HW_PROGRAM_FOLDER}/${name}")
  if(EXISTS "${target}" OR IS_SYMLINK "${target}")
    message(STATUS "Keeping: ${target}")
    return()
  endif()
  get_filename_component(folder "${target}" DIRECTORY)
  file(COPY "${hw_defaults}/${name}" DESTINATION "${folder}" FILE_PERMISSIONS ${ARGN})
  message(STATUS "Installing: ${target}")
endfunction()

hw_folder("${HW_PROGRAM_FOLDER}" ${hw_open_folder})
hw_folder("${HW_PROGRAM_FOLDER}/stat" ${hw_open_folder})
foreach(records ManualScan RealTime Update Event)
  hw_folder("${HW_PROGRAM_FOLDER}/${records}" ${hw_private_folder})
endforeach()

foreach(name HwScanConfig.xml HwApConfig.xml HwTools.xml HwLogRotation.xml stat/HwApStatistics.xml)
  hw_default(${name} ${hw_shared})
endforeach()
foreach(name HwUpdateConfig.xml HwMisc.xml)
  hw_default(${name} ${hw_private})
endforeach()
