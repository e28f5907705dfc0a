# Files that cannot share a unit with the others of their target (HW_UNITY): each defines a
# file-local helper under a name another file of that target uses too. Such a file is
# compiled alone; the rest of its target still goes a few files to a unit.
set(HW_UNITY_ALONE
  engine/common/NtDllUtils.cpp
  engine/threat/FolderTrace.cpp
  engine/threat/RebootCleanerSetup.cpp
)

# hw_unity_set_alone(): marks the files above; called once, after every folder is added.
function(hw_unity_set_alone)
  if(NOT HW_UNITY)
    return()
  endif()
  foreach(file IN LISTS HW_UNITY_ALONE)
    get_filename_component(dir ${CMAKE_SOURCE_DIR}/${file} DIRECTORY)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} DIRECTORY ${dir}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
