// Texts the status, real-time and report pages show.
#pragma once

#include <string>
#include <string_view>

namespace hwstatus {

// 1 "Severe", 2 "High", 3 "Elevated", 4 "Moderate", 5 "Low"; any other level empty.
std::string RiskLevelText(int level);

// Who quarantined an item, from its record's Source, named as the uploads name it; a
// source they leave unnamed is shown "Realtime Protection".
std::string QuarantinedByText(int source);

// A detection's path as the real-time page shows it: the first folder kept, the middle
// dropped ("/usr/lib/...../x.sys", "C:\Windows\.....\x.sys").
std::string ShortenedPath(std::string_view path);

// The next scheduled scan from HwScanConfig.xml, "%a %b %d %Y, %I:%M:%S %p" in local
// time: the first chosen day from now on whose start time has not passed. "Disabled"
// when the schedule is off; "N/A" when it cannot be read or its time is no time of day.
std::string NextScheduledScanText();

}  // namespace hwstatus
