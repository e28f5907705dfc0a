// The machine's custom profile in HwScanConfig.xml of the program folder: its five areas
// and its scan paths. The safe-mode scanner's custom page edits it; the console's page
// starts from it until the user keeps a choice of its own (console/UserCustomScan.h).
#pragma once

#include <optional>

#include "console/UserCustomScan.h"

namespace hwconsole {

// The custom profile; none when the settings file or the profile cannot be read.
std::optional<CustomScanProfile> LoadCustomScanProfile();
// Replaces the custom profile's areas and paths and saves the file. False, with the file
// unchanged, when it cannot be read (nothing is written over an unreadable file) or saved.
bool SaveCustomScanProfile(const CustomScanProfile& profile);
// The cleaning action of a profile (0 custom, 1 quick, 2 deep); prompt (2) when it
// cannot be read.
int ScanProfileAction(int profile);

}  // namespace hwconsole
