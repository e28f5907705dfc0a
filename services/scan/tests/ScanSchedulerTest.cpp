// The weekly scan scheduler on a clock the test sets: the day and minute test, the one
// announcement per minute, and the checking thread on its 55 s period.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "services/frame/testkit/ManualTimerClock.h"
#include "services/scan/ScanScheduler.h"
#include "services/scan/tests/ScanTestKit.h"
#include "xml/tests/HwXmlFixture.h"

namespace scansvc {
namespace {

using testing::RecordingEvents;

constexpr std::int64_t kMonday1635 = 1717432500000;  // 2024-06-03 16:35:00 UTC, a Monday
constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;

class ScanSchedulerTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    platform::SetFixedClock(std::nullopt);
    HwXmlFixture::TearDown();
  }
  // Monday to Friday at the start time.
  void WriteSchedule(const std::string& startTime, bool enabled = true) {
    WriteProgramFile("HwScanConfig.xml",
                     "<Scan-Config><ScanSchedules><ScanSchedule id=\"1\" name=\"Quick\" scantype=\"1\" starttime=\"" +
                         startTime +
                         "\" EnableSun=\"false\" EnableMon=\"true\" EnableTue=\"true\" EnableWed=\"true\" "
                         "EnableThu=\"true\" EnableFri=\"true\" EnableSat=\"false\" enabled=\"" +
                         (enabled ? "true" : "false") + "\"/></ScanSchedules></Scan-Config>");
  }
  int CheckAt(CHwScanScheduler& scheduler, std::int64_t at) {
    platform::SetFixedClock(at);
    const int before = events_.Count("StartScheduledScan");
    scheduler.CheckNow();
    return events_.Count("StartScheduledScan") - before;
  }

  RecordingEvents events_;
};

TEST(StartTimeTest, ReadsTheLeadingDigitsOfEachSide) {
  struct Case {
    const char* text;
    int hour;
    int minute;
  };
  for (const Case& c : {Case{"16:35", 16, 35}, Case{"9:5", 9, 5}, Case{"1635", 0, 1635}, Case{"", 0, 0},
                        Case{"7:", 7, 0}, Case{"x:12y", 0, 12}, Case{"10:20:30", 10, 20}}) {
    int hour = -1;
    int minute = -1;
    ParseStartTime(c.text, hour, minute);
    EXPECT_EQ(hour, c.hour) << c.text;
    EXPECT_EQ(minute, c.minute) << c.text;
  }
}

TEST_F(ScanSchedulerTest, AnnouncesAnEnabledDayAndMinuteOnce) {
  WriteSchedule("16:35");
  CHwScanScheduler scheduler(events_);
  ASSERT_TRUE(scheduler.LoadSchedule());
  EXPECT_EQ(CheckAt(scheduler, kMonday1635), 1);
  EXPECT_EQ(CheckAt(scheduler, kMonday1635 + 55000), 0);  // the second check of that minute
  EXPECT_EQ(CheckAt(scheduler, kMonday1635 + kMinute), 0);
  EXPECT_EQ(CheckAt(scheduler, kMonday1635 - kMinute), 0);
  EXPECT_EQ(CheckAt(scheduler, kMonday1635 + kDay + 30000), 1);  // Tuesday
  EXPECT_EQ(CheckAt(scheduler, kMonday1635 + 5 * kDay), 0);      // Saturday is off
  EXPECT_EQ(CheckAt(scheduler, kMonday1635 + 7 * kDay), 1);      // next Monday
}

TEST_F(ScanSchedulerTest, OneDigitPartsMatchAndATimeWithoutAColonNeverDoes) {
  WriteSchedule("9:5");
  CHwScanScheduler scheduler(events_);
  EXPECT_TRUE(scheduler.LoadSchedule());
  const std::int64_t monday0905 = kMonday1635 - (7 * 60 + 30) * kMinute;
  EXPECT_EQ(CheckAt(scheduler, monday0905), 1);

  WriteSchedule("1635");
  CHwScanScheduler never(events_);
  EXPECT_TRUE(never.LoadSchedule());
  for (std::int64_t at = kMonday1635 - kDay / 2; at < kMonday1635 + kDay / 2; at += kMinute)
    EXPECT_EQ(CheckAt(never, at), 0);
}

TEST_F(ScanSchedulerTest, TheThreadChecksAtOnceThenEvery55Seconds) {
  WriteSchedule("16:35");
  svcframe::ManualTimerClock clock(kMonday1635 - 30000);
  CHwScanScheduler scheduler(events_, clock);
  scheduler.Start();
  ASSERT_TRUE(scheduler.Armed());
  ASSERT_TRUE(clock.Settle(1));  // the first check, at 16:34:30, found nothing due
  clock.Advance(55000);          // 16:35:25, the second check
  EXPECT_TRUE(events_.WaitFor("StartScheduledScan"));
  scheduler.Stop();
  EXPECT_FALSE(scheduler.Armed());
  scheduler.Stop();  // twice does no harm
  EXPECT_EQ(events_.Count("StartScheduledScan"), 1);
}

// A quick scan can end between the two checks of the minute, so the second is not
// announced; EnableScheduler restarts the scheduler, and that start is a fresh announcement.
TEST_F(ScanSchedulerTest, EachStartAnnouncesTheScheduledMinuteAfresh) {
  WriteSchedule("16:35");
  svcframe::ManualTimerClock clock(kMonday1635 + 2000);
  CHwScanScheduler scheduler(events_, clock);
  scheduler.Start();
  ASSERT_TRUE(events_.WaitForCount("StartScheduledScan", 1));
  clock.Advance(1000);
  scheduler.Start();  // as EnableScheduler does, 16:35:03
  EXPECT_TRUE(events_.WaitForCount("StartScheduledScan", 2));
  ASSERT_TRUE(clock.Settle(1));
  clock.Advance(55000);  // 16:35:58: the same run's second check of the minute
  ASSERT_TRUE(clock.Settle(1));
  scheduler.Stop();
  EXPECT_EQ(events_.Count("StartScheduledScan"), 2);
}

TEST_F(ScanSchedulerTest, ADisabledScheduleStaysIdle) {
  WriteSchedule("16:35", false);
  svcframe::ManualTimerClock clock(kMonday1635);
  CHwScanScheduler scheduler(events_, clock);
  scheduler.Start();  // as EnableScheduler does
  EXPECT_FALSE(scheduler.Armed());
  clock.Advance(55000);
  EXPECT_EQ(events_.Count("StartScheduledScan"), 0);
}

}  // namespace
}  // namespace scansvc
