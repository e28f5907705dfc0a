# Files that cannot share a unit with the others of their target (HW_UNITY): each defines a
# file-local helper, type or constant under a name another file of that target uses too, or
# gives a class a member of a file-local type (which g++ accepts only in the file it
# compiles, not in one included). Such a file is compiled alone; the rest of its target still
# goes a few files to a unit. A new clash fails the build of CI, which names both files.
# With clang (the trees that build tests) a file is also kept alone where its unit would
# define every member of a class that has a field no member uses: clang warns of such a
# field only then (-Wunused-private-field; TisDriver::clock_). A file is kept alone, too,
# where it calls a library that only some users of its target link (ConsoleUploads.cpp, the
# log uploader; QdteScanEngine.cpp, the engine's exports), or where it is a kit's main that a
# program with a main of its own links past (ConsoleTestMain.cpp): an archive's member is
# pulled only into the programs that need it, and a unit would pull its neighbours' too.
set(HW_UNITY_ALONE
  console/settings/RealtimeSettingsPage.cpp
  console/status/ConsoleUploads.cpp
  console/testkit/ConsoleTestMain.cpp
  drivers/qdapifsm/ApProcessTable.cpp
  drivers/qdtis/TisConnections.cpp
  engine/api/DuviroDigineManager_Clean.cpp
  engine/api/ExportsEngine.cpp
  engine/api/ExportsSingleObject.cpp
  engine/common/ProcessUtils.cpp
  engine/common/SysInfoUtils.cpp
  engine/common/SystemData.cpp
  engine/quarantine/FileFix.cpp
  engine/quarantine/FileFix_Remediate.cpp
  engine/quarantine/FileFix_Streams.cpp
  engine/quarantine/Quarantine.cpp
  engine/quarantine/QuarantineRecord.cpp
  engine/quarantine/RegistryFix.cpp
  engine/results/DuviroDigineResultsReader.cpp
  engine/scanners/RegistryScanner.cpp
  engine/threat/DuviroDigineUtils.cpp
  engine/threat/DuviroDigineUtils_Locations.cpp
  engine/threat/DuviroDigineUtils_Rootkit.cpp
  engine/threat/FileTrace.cpp
  engine/threat/adapters/QDREInterface.cpp
  outside/lurca/core/Containers.cpp
  outside/lurca/core/Derivatives.cpp
  outside/lurca/core/Plugins.cpp
  outside/lurca/core/RemediationLibrary.cpp
  outside/lurca/defs/Definitions.cpp
  platform/posix/backup.cpp
  platform/posix/caller_access.cpp
  platform/posix/crypto.cpp
  platform/posix/debug_output.cpp
  platform/posix/faults.cpp
  platform/posix/file_handles.cpp
  platform/posix/find.cpp
  platform/posix/host_inventory.cpp
  platform/posix/metadata_store.cpp
  platform/posix/named_streams.cpp
  platform/posix/paths.cpp
  platform/posix/processes.cpp
  platform/posix/profile.cpp
  platform/posix/registry.cpp
  platform/posix/registry_monitor.cpp
  platform/posix/registry_store.cpp
  platform/posix/services.cpp
  platform/posix/volumes.cpp
  plugins/setupunpack/Bzip2Variant.cpp
  services/ap/SettingsRules.cpp
  services/scan/QdteScanEngine.cpp
  services/scan/SecurityOptions.cpp
  xml/HwApSettings.cpp
  xml/HwApStatistics.cpp
  xml/HwEventRecord.cpp
  xml/HwLogRotation.cpp
  xml/HwRealTimeRecord.cpp
  xml/HwScanSettings.cpp
  xml/HwTools.cpp
  xml/HwUpdateRecord.cpp
  xml/HwUpdateSettings.cpp
)

# hw_unity_set_alone(): marks the files above in the targets that compile them; called once,
# after every folder is added.
function(hw_unity_set_alone)
  if(NOT HW_UNITY)
    return()
  endif()
  list(TRANSFORM HW_UNITY_ALONE PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE alone)
  hw_pch_targets_of(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      if(path IN_LIST alone)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
