// What the custom scan page edits: the custom profile's five areas and its scan paths in
// HwScanConfig.xml of the program folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hwconsole {

struct CustomScanPath {
  std::string path;  // a drive path
  bool enabled = false;
};

struct CustomScanProfile {
  bool systemMemory = false;
  bool registry = false;
  bool cookies = false;
  bool bootSectors = false;
  bool rootkits = false;
  std::vector<CustomScanPath> paths;
};

// The custom profile; none when the settings file or the profile cannot be read.
std::optional<CustomScanProfile> LoadCustomScanProfile();
// Replaces the custom profile's areas and paths and saves the file. False, with the file
// unchanged, when it cannot be read (nothing is written over an unreadable file) or saved.
bool SaveCustomScanProfile(const CustomScanProfile& profile);
// The cleaning action of a profile (0 custom, 1 quick, 2 deep); prompt (2) when it
// cannot be read.
int ScanProfileAction(int profile);

}  // namespace hwconsole
