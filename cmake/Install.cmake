# The installed layout (`cmake --install`, and the Debian package made from it):
#   /usr/lib/harrowind/          programs and private libraries (RUNPATH $ORIGIN)
#   /usr/lib/harrowind/engine/   the scan-engine core, its plug-ins and the remediation
#                                library (RUNPATH $ORIGIN:$ORIGIN/..), the shipped definitions
#   /usr/bin/hwscan, hwscanctl   links to the programs
#   /etc/harrowind/              settings; /etc/default/harrowind the machine setting
#   /var/lib/harrowind/          state, made by tmpfiles.d; its machine's drive file (shipped in
#                                the program folder's defaults, put there by the postinst) sends
#                                the program folder's settings and state there (places)
#   /usr/share/harrowind/        the console's pictures
# Two packages: the component harrowind-console (the Qt programs, their pictures, launcher
# and icon) and the rest, component harrowind, which a server installs without any GUI library.
# Installed from a tree built for the prefix /usr: the units and the machine name it.
include(GNUInstallDirs)
set(HW_PROGRAM_PATH "${CMAKE_INSTALL_PREFIX}/${HW_PROGRAM_DIR}")
set(HW_ENGINE_DIR "${HW_PROGRAM_DIR}/engine")
set(HW_SETTINGS_PATH "/etc/harrowind")
set(HW_STATE_PATH "/var/lib/harrowind")
set(HW_MACHINE_PATH "${HW_STATE_PATH}/machine")
set(HW_SHARE_PATH "${CMAKE_INSTALL_FULL_DATAROOTDIR}/harrowind")
string(REPLACE "/" "\\" HW_PROGRAM_WIN "C:${HW_PROGRAM_PATH}")
# systemd's units where Debian 12 keeps a package's (/lib), under other prefixes beside
# the programs.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(HW_UNIT_DIR "/lib/systemd/system")
else()
  set(HW_UNIT_DIR "lib/systemd/system")
endif()

# Every shipped program and library, and where it goes.
set(hw_programs HarrowindScanSvc HarrowindAPSvc hwscan hwscanctl hwregimport QDRC QDBD qdapifsm qdtis)
set(hw_console_programs HwGui HwSafeModeUI)
set(hw_libraries QDTE engine_common HwXml QDSDKXML hw_platform qdap QDRE TovikDownload HarrowindEnterpriseUpdate
    HwLogUploader ConflictScan domainlist)
set(hw_engine_libraries Lurca plugin_frame diskimage setupunpack mimesplit vfswalk docsplit pkgstreams remediation)

foreach(t IN LISTS hw_programs hw_libraries)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${t} RUNTIME DESTINATION ${HW_PROGRAM_DIR} LIBRARY DESTINATION ${HW_PROGRAM_DIR})
  endif()
endforeach()
foreach(t IN LISTS hw_console_programs)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${t} RUNTIME DESTINATION ${HW_PROGRAM_DIR} COMPONENT harrowind-console)
  endif()
endforeach()
foreach(t IN LISTS hw_engine_libraries)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/..")
    install(TARGETS ${t} LIBRARY DESTINATION ${HW_ENGINE_DIR})
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/definitions/lurca.def ${CMAKE_SOURCE_DIR}/definitions/qscnf.vdx
        DESTINATION ${HW_ENGINE_DIR})
install(FILES ${HW_DEFINITIONS_PUBLIC_KEY} DESTINATION ${HW_ENGINE_DIR} RENAME lurca.pub)
# The core's version, which the console shows as the threat engine's: the package's own.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/changelog hw_changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)]+)\\)" hw_changelog_version "${hw_changelog_head}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog)
file(WRITE ${CMAKE_BINARY_DIR}/CoreVer.txt "${CMAKE_MATCH_1}\n")
install(FILES ${CMAKE_BINARY_DIR}/CoreVer.txt DESTINATION ${HW_ENGINE_DIR})
# Trusting the development key, whose private half anyone has, is said where it is installed.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HW_DEFINITIONS_PUBLIC_KEY})
file(READ ${HW_DEFINITIONS_PUBLIC_KEY} hw_update_key)
file(READ ${CMAKE_SOURCE_DIR}/definitions/lurca.pub hw_development_key)
if(hw_update_key STREQUAL hw_development_key)
  install(FILES ${CMAKE_SOURCE_DIR}/install/development-package DESTINATION ${HW_PROGRAM_DIR})
endif()
foreach(link hwscan hwscanctl)
  if(TARGET ${link})
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
file(CREATE_LINK ../${HW_PROGRAM_DIR}/${link} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${link}\" SYMBOLIC)")
  endif()
endforeach()

if(NOT HW_ENGINE_ONLY)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/services/scan/HwTools/ DESTINATION ${HW_PROGRAM_DIR}/HwTools USE_SOURCE_PERMISSIONS)
  # Settings as shipped, root's; those that hold a password readable by root alone. The
  # statistics start from their shipped file too.
  install(FILES ${CMAKE_SOURCE_DIR}/xml/defaults/HwScanConfig.xml ${CMAKE_SOURCE_DIR}/xml/defaults/HwApConfig.xml
          ${CMAKE_SOURCE_DIR}/xml/defaults/HwTools.xml ${CMAKE_SOURCE_DIR}/xml/defaults/HwLogRotation.xml
          DESTINATION ${HW_SETTINGS_PATH})
  # Further update keys the admin trusts, one public key a file (the package's folder, so
  # that a purge takes it when the admin added nothing).
  install(DIRECTORY DESTINATION ${HW_SETTINGS_PATH}/update-keys)
  install(FILES ${CMAKE_SOURCE_DIR}/xml/defaults/HwUpdateConfig.xml ${CMAKE_SOURCE_DIR}/xml/defaults/HwMisc.xml
          DESTINATION ${HW_SETTINGS_PATH} PERMISSIONS OWNER_READ OWNER_WRITE)
  install(FILES ${CMAKE_SOURCE_DIR}/xml/defaults/stat/HwApStatistics.xml DESTINATION ${HW_PROGRAM_DIR}/defaults/stat)

  # The services: bus policy, bus activation, units; the polkit actions.
  foreach(svc scan:HarrowindScanSvc:harrowind-scansvc ap:HarrowindAPSvc:harrowind-apsvc)
    string(REPLACE ":" ";" parts ${svc})
    list(GET parts 0 dir)
    list(GET parts 1 HW_SERVICE_PROGRAM)
    list(GET parts 2 HW_SERVICE_UNIT)
    install(FILES ${CMAKE_SOURCE_DIR}/services/${dir}/dbus/org.harrowind.${HW_SERVICE_PROGRAM}.conf
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/dbus-1/system.d)
    configure_file(${CMAKE_SOURCE_DIR}/services/${dir}/systemd/${HW_SERVICE_UNIT}.service.in
                   ${CMAKE_BINARY_DIR}/install/${HW_SERVICE_UNIT}.service @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/install/bus-activation.service.in
                   ${CMAKE_BINARY_DIR}/install/org.harrowind.${HW_SERVICE_PROGRAM}.service @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/install/${HW_SERVICE_UNIT}.service DESTINATION ${HW_UNIT_DIR})
    install(FILES ${CMAKE_BINARY_DIR}/install/org.harrowind.${HW_SERVICE_PROGRAM}.service
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/dbus-1/system-services)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/services/polkit/org.harrowind.policy
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/polkit-1/actions)
endif()

# The reboot cleaners' units.
foreach(unit tools/QDRC/harrowind-registry-cleaner tools/QDBD/harrowind-boot-delete)
  get_filename_component(name ${unit} NAME)
  configure_file(${CMAKE_SOURCE_DIR}/${unit}.service.in ${CMAKE_BINARY_DIR}/install/${name}.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/${name}.service DESTINATION ${HW_UNIT_DIR})
endforeach()

# The group, the state folders, the machine setting and the machine's drive file.
configure_file(${CMAKE_SOURCE_DIR}/install/harrowind.tmpfiles.in ${CMAKE_BINARY_DIR}/install/harrowind.tmpfiles @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/install/default.in ${CMAKE_BINARY_DIR}/install/default @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/install/drives.in ${CMAKE_BINARY_DIR}/install/drives @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/install/harrowind.sysusers DESTINATION lib/sysusers.d
        RENAME harrowind.conf)
install(FILES ${CMAKE_BINARY_DIR}/install/harrowind.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME harrowind.conf)
install(FILES ${CMAKE_BINARY_DIR}/install/default DESTINATION /etc/default RENAME harrowind)
install(FILES ${CMAKE_BINARY_DIR}/install/drives DESTINATION ${HW_PROGRAM_DIR}/defaults)

# The services' and the settings' manual pages.
install(FILES ${CMAKE_SOURCE_DIR}/install/man/HarrowindScanSvc.8 ${CMAKE_SOURCE_DIR}/install/man/HarrowindAPSvc.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_SOURCE_DIR}/install/man/harrowind-settings.5 ${CMAKE_SOURCE_DIR}/install/man/harrowind-update.5
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The admin's part of the README (its section "For the admin") in the package's documents.
file(READ ${CMAKE_SOURCE_DIR}/README.md hw_readme)
string(FIND "${hw_readme}" "\n### For the admin\n" hw_admin_begin)
string(FIND "${hw_readme}" "\n## What is built so far" hw_admin_end)
if(hw_admin_begin EQUAL -1 OR hw_admin_end LESS hw_admin_begin)
  message(FATAL_ERROR "README.md: no section \"For the admin\" before \"What is built so far\"")
endif()
math(EXPR hw_admin_length "${hw_admin_end} - ${hw_admin_begin}")
string(SUBSTRING "${hw_readme}" ${hw_admin_begin} ${hw_admin_length} hw_admin_part)
file(WRITE ${CMAKE_BINARY_DIR}/install/README "# Harrowind Antivirus System\n${hw_admin_part}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
install(FILES ${CMAKE_BINARY_DIR}/install/README DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/harrowind)

# The console: a launcher in the desktop's menu, the tray icon at log-on, the suite's icon.
if(TARGET HwGui)
  configure_file(${CMAKE_SOURCE_DIR}/install/harrowind-console.desktop.in
                 ${CMAKE_BINARY_DIR}/install/harrowind-console.desktop @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/install/harrowind-console-autostart.desktop.in
                 ${CMAKE_BINARY_DIR}/install/autostart/harrowind-console.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/harrowind-console.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT harrowind-console)
  install(FILES ${CMAKE_BINARY_DIR}/install/autostart/harrowind-console.desktop DESTINATION /etc/xdg/autostart
          COMPONENT harrowind-console)
  install(FILES ${CMAKE_SOURCE_DIR}/install/harrowind.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps COMPONENT harrowind-console)
endif()

# The two commands on PATH: their manual pages and bash completion.
install(FILES ${CMAKE_SOURCE_DIR}/install/man/hwscan.1 ${CMAKE_SOURCE_DIR}/install/man/hwscanctl.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/install/completion/hwscan ${CMAKE_SOURCE_DIR}/install/completion/hwscanctl
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
