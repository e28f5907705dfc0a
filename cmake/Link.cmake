# hw_link_no_undefined(target): a shared library names every library it uses. Not under the
# sanitizers nor with libFuzzer's coverage: their run-time parts only the program links.
function(hw_link_no_undefined target)
  if(NOT HW_SANITIZE AND NOT HW_FUZZ)
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
  endif()
endfunction()

# hw_library_choice(name shared kit): the target a library declares when it uses a shared
# library whose code is also a static kit. The program it ends in links one copy of it: the
# shared library, or the kit in a program that sets HW_LINK_KITS (the test programs: their hooks
# reach the copy they link, beside the one platform layer).
function(hw_library_choice name shared kit)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<IF:$<BOOL:$<TARGET_PROPERTY:HW_LINK_KITS>>,${kit},${shared}>")
endfunction()

# Link probes: for each static library of the tree, a program of nothing but that whole
# library and what the library declares it uses (target <library>_link_probe; all of them:
# link_probes). A library that leaves out one it uses links only where some other library
# happens to bring it in, so it fails in one tree and not another; its probe fails in every
# tree. Built only when asked for (CI builds link_probes in the sanitizer tree).
add_library(hw_link_probe_main OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/probe/LinkProbeMain.cpp)
add_custom_target(link_probes)

# hw_make_link_probes(): called once, after every folder is added.
function(hw_make_link_probes)
  hw_pch_targets_of(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR NOT sources)
      continue()
    endif()
    add_executable(${target}_link_probe EXCLUDE_FROM_ALL $<TARGET_OBJECTS:hw_link_probe_main>)
    target_link_libraries(${target}_link_probe PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
    add_dependencies(link_probes ${target}_link_probe)
  endforeach()
endfunction()
