#include "clients/uploader/RecordTexts.h"
#include "clients/uploader/RecordTime.h"

#include <gtest/gtest.h>

namespace {

using hwul::FormatRecordDateTime;

TEST(RecordTimeTest, FileStampsGiveTheDateOrInvalidDateTime) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"20100307140509.xml", "03/07/2010 02:05:09 PM"},
      {"20100307000000.xml", "03/07/2010 12:00:00 AM"},
      {"20100307120000", "03/07/2010 12:00:00 PM"},
      {"20000229235959.xml", "02/29/2000 11:59:59 PM"},
      {"19000229000000.xml", "Invalid DateTime"},  // 1900 is no leap year
      {"20100230140509.xml", "Invalid DateTime"},
      {"20101307140509.xml", "Invalid DateTime"},
      {"20100307240509.xml", "Invalid DateTime"},
      {"20100307146009.xml", "Invalid DateTime"},
      {"2010030714050", "Invalid DateTime"},  // one digit short: nothing is read past the end
      {"2010-3-07140509.xml", "Invalid DateTime"},
      {"2010030714 509.xml", "Invalid DateTime"},
      {"scan.xml", "Invalid DateTime"},
      {"", "Invalid DateTime"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRecordDateTime(hwul::ParseRecordFileStamp(c.name)), c.text) << c.name;
}

TEST(RecordTimeTest, QuarantineStampsAreTakenAsTheyStand) {
  const struct {
    const char* stamp;
    const char* text;
  } cases[] = {
      {"2010-03-22T17:15:59", "03/22/2010 05:15:59 PM"},
      {"2010-03-22T00:00:00", "03/22/2010 12:00:00 AM"},
      {"2010-03-22T17:15", "Invalid DateTime"},
      {"2010-03-22", "Invalid DateTime"},
      {"2010-03-22 17:15:59", "Invalid DateTime"},
      {"2010-02-30T17:15:59", "Invalid DateTime"},
      {"2010-03-22T17:15:59Z", "Invalid DateTime"},
      {"T", "Invalid DateTime"},
      {"", "Invalid DateTime"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRecordDateTime(hwul::ParseRecordUtcTime(c.stamp)), c.text) << c.stamp;
}

SYSTEMTIME At(int year, int month, int day, int dayOfWeek, int hour, int minute) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wDayOfWeek = static_cast<WORD>(dayOfWeek);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  return t;
}

TEST(RecordTimeTest, NextScheduledScan) {
  hwul::WeeklySchedule monday;
  monday.enabled = true;
  monday.startTime = "09:30";
  monday.days[1] = true;
  hwul::WeeklySchedule none = monday;
  none.days = {};
  hwul::WeeklySchedule mondayThursday = monday;
  mondayThursday.days[4] = true;
  hwul::WeeklySchedule evening = monday;
  evening.startTime = "21:5";

  const struct {
    const char* name;
    const hwul::WeeklySchedule& schedule;
    SYSTEMTIME now;
    std::optional<std::string> next;
  } cases[] = {
      // 8 March 2010 is a Monday.
      {"before the time", monday, At(2010, 3, 8, 1, 9, 15), "Mon Mar 08 2010, 09:30:00 AM"},
      {"at the time", monday, At(2010, 3, 8, 1, 9, 30), "Mon Mar 08 2010, 09:30:00 AM"},
      {"after the time", monday, At(2010, 3, 8, 1, 10, 0), "Mon Mar 15 2010, 09:30:00 AM"},
      {"the day before", monday, At(2010, 3, 7, 0, 23, 0), "Mon Mar 08 2010, 09:30:00 AM"},
      {"over the year's end", monday, At(2010, 12, 31, 5, 8, 0), "Mon Jan 03 2011, 09:30:00 AM"},
      {"a later day this week", mondayThursday, At(2010, 3, 8, 1, 10, 0), "Thu Mar 11 2010, 09:30:00 AM"},
      {"between the days", mondayThursday, At(2010, 3, 9, 2, 8, 0), "Thu Mar 11 2010, 09:30:00 AM"},
      {"past the week's last day", mondayThursday, At(2010, 3, 11, 4, 9, 31), "Mon Mar 15 2010, 09:30:00 AM"},
      {"no day chosen", none, At(2010, 3, 10, 3, 8, 0), "Wed Mar 10 2010, 09:30:00 AM"},
      {"afternoon", evening, At(2010, 3, 8, 1, 8, 0), "Mon Mar 08 2010, 09:05:00 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(hwul::NextScheduledScan(c.schedule, c.now), c.next) << c.name;

  hwul::WeeklySchedule off = monday;
  off.enabled = false;
  EXPECT_EQ(hwul::NextScheduledScan(off, At(2010, 3, 8, 1, 9, 0)), std::nullopt);
  hwul::WeeklySchedule nonsense = monday;
  for (const char* start : {"25:00", "09:75", "-1:00", "99999999999:00"}) {
    nonsense.startTime = start;
    EXPECT_EQ(hwul::NextScheduledScan(nonsense, At(2010, 3, 8, 1, 9, 0)), std::nullopt) << start;
  }
}

// Every source a quarantine record holds is named; the console's reports name them alike.
TEST(RecordTextsTest, QuarantinedByNamesEverySourceTheRecordsHold) {
  const struct {
    std::optional<int> source;
    std::optional<std::string> text;
  } cases[] = {
      {0, "Scanner"},    {1, "Realtime Protection"}, {2, "Realtime Protection"},   {3, "User"},
      {4, std::nullopt}, {-1, std::nullopt},         {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hwul::QuarantinedByText(c.source), c.text) << c.source.value_or(-100);
  }
}

}  // namespace
