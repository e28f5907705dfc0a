// The texts of the status and real-time pages.
#include "console/status/StatusTexts.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "console/status/tests/StatusFixture.h"

namespace {

class StatusTextsTest : public StatusFixture {
 protected:
  void Schedule(const char* enabled, const char* mon, const char* thu) const {
    WriteProgramFile("HwScanConfig.xml",
                     std::string("<Scan-Config><ScanSchedules><ScanSchedule starttime=\"10:00\" enabled=\"") + enabled +
                         "\" EnableSun=\"false\" EnableMon=\"" + mon +
                         "\" EnableTue=\"false\" EnableWed=\"false\" EnableThu=\"" + thu +
                         "\" EnableFri=\"false\" EnableSat=\"false\"/></ScanSchedules></Scan-Config>");
  }
};

// Milliseconds of a March 2010 day (the 8th is a Monday) at a time, UTC.
std::int64_t March2010(int day, int hour, int minute) {
  return (1267401600LL + (day - 1) * 86400LL + hour * 3600LL + minute * 60LL) * 1000;
}

TEST_F(StatusTextsTest, NextScheduledScan) {
  const struct {
    const char* name;
    const char* enabled;
    const char* mon;
    const char* thu;
    std::int64_t now;
    const char* shown;
  } cases[] = {
      {"Monday before the time", "true", "true", "true", March2010(8, 9, 30), "Mon Mar 08 2010, 10:00:00 AM"},
      {"Monday at the time", "true", "true", "true", March2010(8, 10, 0), "Mon Mar 08 2010, 10:00:00 AM"},
      {"Monday after the time: Thursday, not a week on", "true", "true", "true", March2010(8, 10, 30),
       "Thu Mar 11 2010, 10:00:00 AM"},
      {"Tuesday", "true", "true", "true", March2010(9, 8, 0), "Thu Mar 11 2010, 10:00:00 AM"},
      {"Thursday after the time", "true", "true", "true", March2010(11, 11, 0), "Mon Mar 15 2010, 10:00:00 AM"},
      {"Monday only, after the time", "true", "true", "false", March2010(8, 10, 30), "Mon Mar 15 2010, 10:00:00 AM"},
      {"no day chosen", "true", "false", "false", March2010(9, 23, 0), "Tue Mar 09 2010, 10:00:00 AM"},
      {"schedule off", "false", "true", "true", March2010(8, 9, 30), "Disabled"},
  };
  for (const auto& c : cases) {
    Schedule(c.enabled, c.mon, c.thu);
    platform::SetFixedClock(c.now);
    EXPECT_EQ(hwstatus::NextScheduledScanText(), c.shown) << c.name;
  }
  WriteProgramFile("HwScanConfig.xml", "<Scan-Config/>");
  EXPECT_EQ(hwstatus::NextScheduledScanText(), "N/A");
}

TEST(StatusTexts, ShortenedPathsAndLevels) {
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"C:\\Windows\\System32\\drivers\\x.sys", "C:\\Windows\\.....\\x.sys"},
      {"C:\\Windows\\x.sys", "C:\\Windows\\.....\\x.sys"},
      {"C:\\x.sys", "C:\\.....x.sys"},
      {"/home/me/Downloads/x.sys", "/home/...../x.sys"},
      {"/x.sys", "/.....x.sys"},
      {"x.sys", ".....x.sys"},
      {"", "....."},
  };
  for (const auto& c : cases) EXPECT_EQ(hwstatus::ShortenedPath(c.path), c.shown) << c.path;
  EXPECT_EQ(hwstatus::RiskLevelText(1), "Severe");
  EXPECT_EQ(hwstatus::RiskLevelText(5), "Low");
  EXPECT_EQ(hwstatus::RiskLevelText(0), "");
  EXPECT_EQ(hwstatus::RiskLevelText(6), "");
}

}  // namespace
