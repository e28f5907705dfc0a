// The page messages the status pages receive besides the frame's (console/ConsoleEvents.h);
// here, below both the pages and the scan host that posts to them.
#pragma once

namespace hwconsole {

enum StatusMessage : int {
  kUpdateSettingsChanged = 1332,        // to the update page
  kStatusApRefresh = 1342,              // protection state and action
  kStatusUpdateSettingsRefresh = 1344,  // update schedule
  kStatusScanRefresh = 1345,            // last scan
  kStatusScheduleRefresh = 1346,        // next scheduled scan
};

}  // namespace hwconsole
