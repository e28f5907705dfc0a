// The console's uploads reach the reporting service's stand-in only while the
// management console is enabled; the hourly status arrives at start and at each hour.
#include "console/status/ConsoleUploads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "clients/uploader/tests/SoapPeer.h"
#include "platform/clock.h"
#include "console/status/tests/StatusFixture.h"
#include "platform/testkit/WaitUntil.h"

namespace {

constexpr const char* kStamp = "20100307140509.xml";
constexpr const char* kQuarantineRecord = "QR{6F1B2C3D-0000-4000-8000-00000000ABCD}7.xml";

// Fires when the test says so; counts how often the thread waited.
class ScriptedTimer : public hwstatus::StatusTimer {
 public:
  bool Wait() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waits_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return fires_ > 0 || stop_; });
    if (stop_) return false;
    --fires_;
    return true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  void Fire() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++fires_;
    changed_.notify_all();
  }
  // Waits until the thread has come back to the timer that many times; false when it has
  // not within the test kits' limit.
  [[nodiscard]] bool AwaitWaits(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, hwtest::kWaitLimit, [&] { return waits_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int fires_ = 0;
  int waits_ = 0;
  bool stop_ = false;
};

class ConsoleUploadsTest : public StatusFixture {
 protected:
  void SetUp() override {
    StatusFixture::SetUp();
    WriteProgramFile("ManualScan\\" + std::string(kStamp),
                     "<QdfwDuviroDigineResults><summary threatDefinitionVersion=\"1234\" scanDescription=\"Quick Scan\">"
                     "<scannerResults><numThreats found=\"3\"/></scannerResults>"
                     "<cleanerResults><numThreats total=\"2\"/></cleanerResults></summary></QdfwDuviroDigineResults>");
    WriteProgramFile("Update\\" + std::string(kStamp),
                     "<HwUpdateLog DownloadedLatestVersion=\"5.2\" Status=\"Success\" Source=\"Global\"/>");
    WriteProgramFile("RealTime\\" + std::string(kStamp),
                     "<RealTimeResults ThreatId=\"1\" ThreatName=\"Trojan.Test\" ThreatCategory=\"Trojan\""
                     " ThreatLevel=\"2\" ActionTaken=\"4\" Trace=\"C:\\x.exe\" ThreatDef=\"5.1\" DateTime=\"\"/>");
    WriteProgramFile("Event\\" + std::string(kStamp), "<HwEventLog Module=\"Update\" Event=\"Started\"/>");
    WriteProgramFile(std::string("quarantine\\") + kQuarantineRecord,
                     "<QdfwQuarantineRecordXML quarantineId=\"{6F1B2C3D-0000-4000-8000-00000000ABCD}\" threatId=\"7\""
                     " name=\"Worm.Test\" category=\"Worm\" level=\"5\" dateTimeStampUTC=\"2010-03-22T17:15:59\""
                     " Source=\"1\"/>");
  }
  void Console(const SoapPeer& peer, bool enabled) const {
    WriteProgramFile("HwMisc.xml", "<HwMisc><Console Server=\"" + peer.Server() + "\" PolicyPort=\"1212\" Enabled=\"" +
                                       (enabled ? "true" : "false") + "\"/></HwMisc>");
  }
  // The operation of a request (its SOAPAction) and the text of one of its fields.
  static std::string Operation(const PeerRequest& request) {
    std::string action = request.Header("SOAPAction");
    const std::size_t slash = action.rfind('/');
    return action.substr(slash + 1, action.size() - slash - 2);
  }
  static std::string Field(const PeerRequest& request, std::string_view name) {
    for (const PeerElement& e : request.elements) {
      if (e.tag.size() > name.size() && e.tag.substr(e.tag.size() - name.size()) == name &&
          e.tag[e.tag.size() - name.size() - 1] == '}') {
        return e.nil ? "<nil>" : e.text;
      }
    }
    return "<absent>";
  }
};

TEST_F(ConsoleUploadsTest, EachRecordGivesOneRequestOfItsOperation) {
  SoapPeer peer("true");
  Console(peer, true);
  {
    hwstatus::ConsoleUploads uploads;
    uploads.UploadEventLogProc(kStamp);
    uploads.WaitForUploads();
    uploads.UploadRealtimeLogProc(kStamp);
    uploads.WaitForUploads();
    uploads.UploadUpdateLogProc(kStamp);
    uploads.WaitForUploads();
    uploads.UploadQuarantineLogProc(kQuarantineRecord);
    uploads.WaitForUploads();
    uploads.UploadManualScanLogProc(kStamp);
  }
  const std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 5u);
  const struct {
    const char* operation;
    const char* field;
    const char* value;
  } expected[] = {
      {"UploadEventLogData", "Event", "Started"},
      {"UploadRealTimeLogData", "ThreatName", "Trojan.Test"},
      {"UploadUpdateLogData", "DefVersion", "5.2"},
      {"UploadQuarantineLogData", "ThreatName", "Worm.Test"},
      {"UploadManualScanLogData", "TotalThreatsDetected", "3"},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(Operation(requests[i]), expected[i].operation);
    EXPECT_EQ(Field(requests[i], expected[i].field), expected[i].value) << expected[i].operation;
    EXPECT_EQ(Field(requests[i], "DateTime"), i == 3 ? "03/22/2010 05:15:59 PM" : "03/07/2010 02:05:09 PM");
  }
}

TEST_F(ConsoleUploadsTest, StatusAndInventoryAtStartAndEachHour) {
  SoapPeer peer("true");
  Console(peer, true);
  platform::SetFixedClock(1268056800000);  // Monday 8 March 2010, 14:00 UTC
  ScriptedTimer timer;
  int asked = 0;
  {
    hwstatus::ConsoleUploads uploads;
    uploads.StatusUploadThreadProc(timer, [&] {
      ++asked;
      return std::make_pair(std::string("7.1.") + std::to_string(asked), std::string("03/08/2010"));
    });
    timer.Fire();
    ASSERT_TRUE(timer.AwaitWaits(2)) << "the upload thread back at its timer 2 times";
    platform::SetFixedClock(1268056800000 + 3600000);
    timer.Fire();
    ASSERT_TRUE(timer.AwaitWaits(3)) << "the upload thread back at its timer 3 times";
  }
  const std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(Operation(requests[0]), "UploadSystemStatusLogData");
  EXPECT_EQ(Field(requests[0], "DuviroDigineVersion"), "7.1.1");
  EXPECT_EQ(Operation(requests[1]), "UploadClientLogData");
  EXPECT_EQ(Operation(requests[2]), "UploadSystemStatusLogData");
  EXPECT_EQ(Field(requests[2], "DuviroDigineVersion"), "7.1.2");
  EXPECT_EQ(Field(requests[2], "GlobalDuviroDigineUpdated"), "03/08/2010");
  EXPECT_EQ(Operation(requests[3]), "UploadClientLogData");
}

TEST_F(ConsoleUploadsTest, NothingWhileTheConsoleIsOff) {
  SoapPeer peer("true");
  Console(peer, false);
  ScriptedTimer timer;
  {
    hwstatus::ConsoleUploads uploads;
    uploads.StatusUploadThreadProc(timer, [] { return std::make_pair(std::string("7.1"), std::string("x")); });
    uploads.UploadEventLogProc(kStamp);
    uploads.UploadRealtimeLogProc(kStamp);
    uploads.UploadUpdateLogProc(kStamp);
    uploads.UploadQuarantineLogProc(kQuarantineRecord);
    uploads.UploadManualScanLogProc(kStamp);
    timer.Fire();
    ASSERT_TRUE(timer.AwaitWaits(2)) << "the upload thread back at its timer 2 times";
  }
  EXPECT_TRUE(peer.Requests().empty());
}

TEST(IntervalTimerTest, FiresAtOnceAndStopsWhenAsked) {
  hwstatus::IntervalTimer timer(std::chrono::hours(1));
  EXPECT_TRUE(timer.Wait());
  std::thread stopper([&] { timer.Stop(); });
  EXPECT_FALSE(timer.Wait());
  stopper.join();
  EXPECT_FALSE(timer.Wait());
}

}  // namespace
