// The machine root: the folder that holds this machine's description and state
// (drive map, registry store, file metadata). One setting names it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Environment variable that names the machine root.
inline constexpr const char* kMachineRootVariable = "HARROWIND_MACHINE";

// The machine setting of an installed suite, read by every unit and program: its line
// HARROWIND_MACHINE=folder names the machine root.
inline constexpr const char* kMachineSettingFile = "/etc/default/harrowind";

// The machine root a machine setting's text names ("" when none): the last line
// HARROWIND_MACHINE=value, the value optionally in quotes.
std::string MachineRootOfSetting(std::string_view text);

// The machine root in force: the one set by SetMachineRoot, else the environment
// variable, else the machine setting, else the default machine (a folder under the
// user's home, or /tmp).
std::string MachineRoot();

// Points this process at another machine root (tests give each its own).
// Open stores of the previous root are closed.
void SetMachineRoot(std::string_view hostFolder);

// Bumped whenever the machine root changes, so caches know to reopen.
unsigned MachineGeneration();

}  // namespace platform
