// The update control's scheduler and runs on a clock the test moves, a scripted host, and
// the settings library on a throw-away machine (settings, records, statistics).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "services/frame/testkit/ManualTimerClock.h"
#include "services/update/UpdateScheduler.h"
#include "services/update/UpdateSettings.h"
#include "services/update/tests/UpdateTestKit.h"
#include "xml/HwUpdateRecord.h"
#include "xml/tests/HwXmlFixture.h"

namespace updsvc {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using updsvc::testing::Gate;
using updsvc::testing::RecordingUpdateEvents;
using updsvc::testing::ScriptedHost;

constexpr std::int64_t kStart = 1717432500000;  // 2024-06-03 16:35:00 UTC
constexpr std::int64_t kHour = 3600000;

class UpdateSchedulerTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    InstallDefaults();
    clock_.Set(kStart);
  }
  void TearDown() override {
    scheduler_.Shutdown();
    HwXmlFixture::TearDown();
  }
  void WriteSettings(int profile, bool automatic, int interval, const std::string& servers = {}) {
    WriteProgramFile("HwUpdateConfig.xml",
                     "<UpdateConfig AutomaticUpdate=\"" + std::string(automatic ? "true" : "false") +
                         "\" TimeInterval=\"" + std::to_string(interval) + "\" UpdateProfile=\"" +
                         std::to_string(profile) +
                         "\"><globalserver profileId=\"1\" baseUrl=\"http://global.test\" productId=\"1\" "
                         "vendor=\"Harrowind\" proxy=\"2\"/><proxy><proxy-profile server=\"\" port=\"8080\" "
                         "username=\"\" password=\"\"/></proxy><localserver>" +
                         servers + "</localserver></UpdateConfig>");
  }
  // Moves the clock and waits until an armed scheduler's timer thread has seen the move
  // (after any run it started) and waits on.
  void Advance(std::int64_t ms) {
    clock_.Advance(ms);
    ASSERT_TRUE(clock_.Settle(scheduler_.Armed() ? 1 : 0));
  }
  std::vector<std::string> Records() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(HostPath("C:\\Program\\Update")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::pair<std::string, std::string> Record(const std::string& name) {
    CHwUpdateLogFactory factory;
    EXPECT_EQ(factory.Initialize(HostPathToWindows(name)), 1);
    const auto record = factory.GetUpdateLog();
    return {record->Status(), record->Source()};
  }
  std::string HostPathToWindows(const std::string& name) { return "C:\\Program\\Update\\" + name; }

  svcframe::ManualTimerClock clock_{kStart};
  ScriptedHost host_;
  RecordingUpdateEvents events_;
  CHwUpdateScheduler scheduler_{host_, events_, clock_};
};

TEST_F(UpdateSchedulerTest, TheFirstAutomaticRunComesOneFullPeriodAfterArming) {
  WriteSettings(1, true, 24, "<Server name=\"local1\" port=\"2121\" active=\"true\"/>");
  host_.updatedVersion = "120";
  scheduler_.Arm();
  ASSERT_TRUE(scheduler_.Armed());
  Advance(23 * kHour);
  EXPECT_EQ(events_.Count("AutomaticUpdateStarted"), 0);
  Advance(kHour);
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated"));
  EXPECT_THAT(events_.Lines(), ElementsAre("AutomaticUpdateStarted", "AutomaticUpdateCompleted",
                                           "UpdateLogGenerated 20240604163500.xml"));
  EXPECT_EQ(host_.Count("EnterpriseUpdate 110 local1:2121"), 1);
  EXPECT_EQ(Record("20240604163500.xml"), std::make_pair(std::string("Success"), std::string("local1")));
  EXPECT_NE(ReadProgramFile("stat\\HwApStatistics.xml").find("2024"), std::string::npos);
}

TEST_F(UpdateSchedulerTest, IntervalsOutsideTheRangeAreClamped) {
  struct Case {
    int interval;
    std::int64_t quiet;  // no run before this
    std::int64_t due;
  };
  for (const Case& c : {Case{0, 0, kHour}, Case{-5, 0, kHour}, Case{9999, 595 * kHour, 596 * kHour}}) {
    SCOPED_TRACE(c.interval);
    clock_.Set(kStart);
    const int before = events_.Count("AutomaticUpdateStarted");
    WriteSettings(1, true, c.interval);
    scheduler_.Arm();
    if (c.quiet > 0) Advance(c.quiet);
    EXPECT_EQ(events_.Count("AutomaticUpdateStarted"), before);
    Advance(c.due - c.quiet);
    EXPECT_TRUE(events_.WaitFor("AutomaticUpdateStarted", before + 1));
    events_.WaitFor("UpdateLogGenerated", before + 1);
  }
  EXPECT_EQ(ClampedIntervalHours(597), 596);
  EXPECT_EQ(ClampedIntervalHours(24), 24);
}

// Names reserved for examples never name a server: the shipped settings' placeholder is
// taken as no server, a real name that merely contains one is not.
TEST(UpdateServerTest, ReservedExampleNamesAreNoServer) {
  const std::pair<const char*, bool> cases[] = {
      {"https://update.harrowind.example/definitions", false},
      {"http://EXAMPLE.COM./x", false},
      {"http://user:pw@www.example.org:8080/", false},
      {"example.net", false},
      {"", false},
      {"http://", false},
      {"http://127.0.0.1:8080/", true},
      {"https://updates.harrowind.net/definitions", true},
      {"http://example.com.mirror.net/", true},
      {"http://notexample.com/", true},
  };
  for (const auto& [url, configured] : cases) EXPECT_EQ(ServerConfigured(url), configured) << url;
}

TEST_F(UpdateSchedulerTest, WithoutAutomaticUpdatesTheSchedulerStaysIdle) {
  WriteSettings(1, false, 1);
  scheduler_.Arm();
  EXPECT_FALSE(scheduler_.Armed());
  Advance(2 * kHour);
  EXPECT_TRUE(events_.Lines().empty());
}

TEST_F(UpdateSchedulerTest, AStartDuringAReportedScanGivesOnlyTheDeferredEvent) {
  WriteSettings(1, true, 1);
  scheduler_.Arm();
  scheduler_.SetScanRunning(true);
  scheduler_.Start();
  ASSERT_TRUE(events_.WaitFor("ThreatDefDownload"));
  Advance(kHour);  // an automatic signal during the scan: nothing at all
  scheduler_.Shutdown();
  EXPECT_THAT(events_.Lines(), ElementsAre("ThreatDefDownload |4|0|0"));
  EXPECT_TRUE(host_.Calls().empty());
  EXPECT_TRUE(Records().empty());
}

// Runs never overlap and no start is lost: starts during a run become one run after it
// (the running one may already have said what it came to), then the apply that waited;
// each record in its turn.
TEST_F(UpdateSchedulerTest, RunsTakeTurns) {
  WriteSettings(1, false, 1, "<Server name=\"local1\" port=\"21\" active=\"true\"/>");
  host_.updatedVersion = "120";
  Gate gate;
  int appliedDuringDownload = -1;
  host_.duringDownload = [&](const DownloadProgress& progress) {
    progress("", 0, 100, 50);
    gate.Enter();
    if (appliedDuringDownload < 0) appliedDuringDownload = host_.Count("ApplyDefinitionUpdate");
  };
  scheduler_.Start();
  gate.WaitEntered();
  scheduler_.Start();
  scheduler_.Start();
  EXPECT_TRUE(scheduler_.ApplyUpdate("C:\\Users\\me\\defs.upd", 1000));
  gate.Open();
  ASSERT_TRUE(events_.WaitFor("ManualUpdateCompleted"));
  EXPECT_EQ(appliedDuringDownload, 0);  // to its last step
  EXPECT_EQ(host_.Count("EnterpriseUpdate"), 2);
  EXPECT_THAT(events_.Lines(), ElementsAre("ThreatDefDownload |0|100|50", "UpdateLogGenerated 20240603163500.xml",
                                           "ThreatDefDownload |0|100|50", "UpdateLogGenerated 20240603163501.xml",
                                           "UpdateLogGenerated 20240603163502.xml", "ManualUpdateCompleted"));
  // All in the same second: no record overwrote another.
  EXPECT_EQ(Record("20240603163500.xml"), std::make_pair(std::string("Success"), std::string("local1")));
  EXPECT_EQ(Record("20240603163501.xml"), std::make_pair(std::string("No update"), std::string("local1")));
  // The downloads left nothing newer to apply.
  EXPECT_EQ(Record("20240603163502.xml"), std::make_pair(std::string("No update"), std::string("Manual")));
}

// What a caller starts is bounded: one apply of a caller at a time (a second is refused at
// once, another caller's is taken), and an apply that does not get its turn in time gives
// up as a failed manual update; once it ended, its caller may apply again.
TEST_F(UpdateSchedulerTest, AppliesAreBoundedPerCallerAndInTime) {
  WriteSettings(1, false, 1, "<Server name=\"local1\" port=\"21\" active=\"true\"/>");
  CHwUpdateScheduler scheduler(host_, events_, clock_, std::chrono::milliseconds(300));
  Gate gate;
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } openAtEnd{gate};  // a failed check must not leave the run's thread waiting
  host_.duringDownload = [&](const DownloadProgress&) { gate.Enter(); };
  scheduler.Start();
  gate.WaitEntered();
  EXPECT_TRUE(scheduler.ApplyUpdate("C:\\Users\\me\\first.upd", 1000));
  EXPECT_FALSE(scheduler.ApplyUpdate("C:\\Users\\me\\second.upd", 1000));
  EXPECT_TRUE(scheduler.ApplyUpdate("C:\\Users\\other\\defs.upd", 1001));
  ASSERT_TRUE(events_.WaitFor("ManualUpdateCompleted", 2));
  EXPECT_EQ(host_.Count("ApplyDefinitionUpdate"), 0);
  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 2u);
  for (const std::string& name : records)
    EXPECT_EQ(Record(name), std::make_pair(std::string("Failed"), std::string("Manual")));
  gate.Open();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated", 3));  // the download's run ended
  EXPECT_TRUE(scheduler.ApplyUpdate("C:\\Users\\me\\again.upd", 1000));
  ASSERT_TRUE(events_.WaitFor("ManualUpdateCompleted", 3));
  scheduler.Shutdown();
  EXPECT_EQ(host_.Count("ApplyDefinitionUpdate C:\\Users\\me\\again.upd"), 1);
  EXPECT_EQ(host_.Count("ApplyDefinitionUpdate"), 1);
}

TEST_F(UpdateSchedulerTest, ARefusedApplyIsRecordedAsAFailedManualUpdate) {
  host_.applyResult = false;
  EXPECT_TRUE(scheduler_.ApplyUpdate("C:\\Users\\me\\bad.upd", 1000));
  ASSERT_TRUE(events_.WaitFor("ManualUpdateCompleted"));
  scheduler_.Shutdown();  // Security Center hears of it after the event
  EXPECT_THAT(events_.Lines(), ElementsAre("UpdateLogGenerated 20240603163500.xml", "ManualUpdateCompleted"));
  EXPECT_EQ(Record("20240603163500.xml"), std::make_pair(std::string("Failed"), std::string("Manual")));
  EXPECT_EQ(host_.Count("ClearVerdictCache"), 0);
  EXPECT_EQ(host_.Count("ReportToSecurityCenter"), 1);
}

TEST_F(UpdateSchedulerTest, TheLastActiveLocalServerIsUsedAndNAReadsAsZero) {
  WriteSettings(1, false, 1,
                "<Server name=\"first\" port=\"21\" active=\"true\"/><Server name=\"off\" port=\"22\" "
                "active=\"false\"/><Server name=\"second\" port=\"2121\" active=\"true\"/>");
  host_.version = "N/A";
  scheduler_.Start();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated"));
  EXPECT_THAT(host_.Calls(),
              ElementsAre("EnterpriseUpdate 0 second:2121", "ClearVerdictCache", "ReportToSecurityCenter"));
}

TEST_F(UpdateSchedulerTest, ProfileTwoUsesTheGlobalServerAndAFailureIsRecorded) {
  WriteSettings(2, false, 1);
  host_.downloadResult = false;
  scheduler_.Start();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated"));
  EXPECT_THAT(host_.Calls(),
              ElementsAre("GlobalUpdate http://global.test C:\\Program\\Downloads", "ReportToSecurityCenter"));
  EXPECT_EQ(Record(Records().front()), std::make_pair(std::string("Failed"), std::string("Harrowind Global Servers")));
  // No update was performed.
  EXPECT_EQ(ReadProgramFile("stat\\HwApStatistics.xml").find("2024"), std::string::npos);
}

// A run whose definitions' version cannot be read, before or after, cannot tell whether it
// applied anything: a failure, not "No update".
TEST_F(UpdateSchedulerTest, ARunWhoseVersionCannotBeReadFails) {
  WriteSettings(1, false, 1, "<Server name=\"local1\" port=\"2121\" active=\"true\"/>");
  host_.version = "N/A";
  scheduler_.Start();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated"));
  EXPECT_EQ(Record(Records().front()), std::make_pair(std::string("Failed"), std::string("local1")));
  EXPECT_EQ(ReadProgramFile("stat\\HwApStatistics.xml").find("2024"), std::string::npos);
}

// A run that succeeds without moving the version applied nothing: its record says so and
// the last update performed stays as it was.
TEST_F(UpdateSchedulerTest, ARunThatFindsNothingNewerIsNoUpdate) {
  WriteSettings(1, false, 1, "<Server name=\"local1\" port=\"2121\" active=\"true\"/>");
  scheduler_.Start();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated"));
  EXPECT_EQ(Record(Records().front()), std::make_pair(std::string("No update"), std::string("local1")));
  EXPECT_EQ(ReadProgramFile("stat\\HwApStatistics.xml").find("2024"), std::string::npos);
}

TEST_F(UpdateSchedulerTest, ApplySettingsCancelsARunningDownloadAtItsNextProgressCall) {
  WriteSettings(1, false, 1, "<Server name=\"local1\" port=\"21\" active=\"true\"/>");
  Gate gate;
  std::atomic<int> answer{-1};
  host_.duringDownload = [&](const DownloadProgress& progress) {
    EXPECT_EQ(progress("", 0, 10, 1), 1);
    gate.Enter();
    answer = progress("", 0, 10, 2);
  };
  scheduler_.Start();
  gate.WaitEntered();
  scheduler_.Arm();
  gate.Open();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated"));
  EXPECT_EQ(answer, 0);
}

}  // namespace
}  // namespace updsvc
