// The date and time texts of the uploads: record time stamps, the quarantine record's
// UTC stamp, and the next scheduled scan. English names whatever the locale: the server
// reads them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace hwul {

// A calendar date and time of day that passed the checks below.
struct DateTime {
  int year, month, day, hour, minute, second;
};

// A date from year 100 to 9999 and a time of day from 00:00:00 to 23:59:59.
bool IsValidDateTime(const DateTime& value);

// The first 14 characters of a record's file name, YYYYMMDDhhmmss, all digits.
std::optional<DateTime> ParseRecordFileStamp(std::string_view fileName);
// "YYYY-MM-DDThh:mm:ss" exactly, as the engine writes its stamps; taken as it stands.
std::optional<DateTime> ParseRecordUtcTime(std::string_view text);
// "%m/%d/%Y %I:%M:%S %p" ("03/07/2010 02:05:09 PM"), or "Invalid DateTime" for none.
std::string FormatRecordDateTime(const std::optional<DateTime>& value);

// The weekly scan schedule as HwScanConfig.xml gives it; days from Sunday.
struct WeeklySchedule {
  bool enabled = false;
  std::string startTime;  // "HH:MM"
  std::array<bool, 7> days{};
};

// When the schedule next runs from now on (local time): the first chosen day, from today
// on, whose start time is not past (today a week on when it is the only one); today when
// no day is chosen. "%a %b %d %Y, %I:%M:%S %p"; none when the schedule is off or
// its start time is no time of day.
std::optional<std::string> NextScheduledScan(const WeeklySchedule& schedule, const SYSTEMTIME& now);

}  // namespace hwul
