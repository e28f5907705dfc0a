// The duration line of a scan's results: whole hours and minutes between the start and
// end times the engine stamps ("%Y-%m-%dT%H:%M:%S", UTC; a fraction of a second may
// follow), rounded to the nearest second before the minutes are cut; and the scan dialog's
// elapsed minutes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace hwconsole {

// Seconds since 1970 of an engine time text; none when it is not one.
std::optional<double> ParseEngineUtcTime(std::string_view text);
// "Scan Duration: %d hr(s):%d min(s)" for a duration in seconds (negative: end before start).
QString ScanDurationText(double seconds);
// The same for the two time texts; a missing or malformed one counts as no time at all.
QString ScanDurationText(const std::optional<std::string>& start, const std::optional<std::string>& end);
// "%M Minutes elapsed": the minutes part (00 to 59) of a time elapsed in seconds; a negative
// one (the clock set back) counts as none.
QString ElapsedMinutesText(std::int64_t seconds);

}  // namespace hwconsole
