// The console's reads of HwMisc.xml and HwApConfig.xml. A file that cannot be read gives
// the defaults noted at each function.
#pragma once

#include <QString>

#include <optional>

#include "console/Console.h"

namespace hwconsole {

// The three balloon switches; all on when the file cannot be read.
NotificationSwitches ReadNotificationSwitches();
// Whether the management console is enabled; false when the file cannot be read.
bool ReadManagementConsoleEnabled();
// The console password setting. A file (or its password element) that cannot be read
// leaves readable false: the gate then refuses rather than open.
struct PasswordSetting {
  bool readable = false;
  std::optional<QString> password;  // none when protection is off
};
PasswordSetting ReadPasswordSetting();
// Whether a settings file of the program folder ("HwMisc.xml") is there but this user may
// not read it: it is root's (the files holding passwords are readable by root alone).
bool SettingsFileIsRoots(const char* name);
// CHwApSettings::BadApplicationAction of HwApConfig.xml; 0 when it cannot be read.
int ReadBadApplicationAction();
// Whether this is the user's first run: HwMisc.xml's first-run flag (taken as set when the
// file cannot be read) and no earlier run of this user's console; the run is remembered
// in the user's state folder, HwMisc.xml is never written.
bool TakeFirstRun();
// The scheduled scan's kind (`ScanType` of the schedule in HwScanConfig.xml); empty
// when it cannot be read.
std::optional<int> ReadScheduledScanType();
// Has the protection service save `Enabled` of HwApConfig.xml; false when the file could
// not be read or the service did not save it.
bool SaveApEnabled(ServiceLinks& links, bool enabled);

}  // namespace hwconsole
