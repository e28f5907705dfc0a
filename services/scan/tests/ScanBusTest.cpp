// The scan control on a private bus: the service's objects in process with a scripted
// engine, clients on their own connections (sdbus-c++ proxies and a python3-dbus one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sdbus-c++/sdbus-c++.h>
#include <thread>

#include "HwScanControlProxy.h"
#include "platform/files.h"
#include "platform/testkit/ThreadState.h"
#include "platform/testkit/WaitUntil.h"
#include "services/frame/testkit/PrivateBus.h"
#include "services/scan/ScanService.h"
#include "services/scan/tests/ScanTestKit.h"

namespace scansvc {
namespace {

using svcframe::testing::ChildProcess;
using svcframe::testing::PrivateBus;
using testing::FakeEngine;
using testing::HeldScan;
using testing::RecordingEvents;
using testing::TableProfiles;

const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                            "--"};

// A client with its own connection that records every signal.
class Client final : public sdbus::ProxyInterfaces<org::harrowind::IHwScanControl_proxy> {
 public:
  Client() : ProxyInterfaces(sdbus::createSystemBusConnection(), kScanServiceBusName, kScanControlPath) {
    registerProxy();
  }
  ~Client() { unregisterProxy(); }
  RecordingEvents events;

  // The D-Bus error name a start call got; empty when it started.
  template <class Call>
  static std::string ErrorOf(Call call) {
    try {
      call();
      return {};
    } catch (const sdbus::Error& error) {
      return error.getName();
    }
  }

 private:
  void onCurrentScanItem(const int32_t& stage, const std::string& item) override {
    events.NotifyCurrentScanItem(stage, item);
  }
  void onThreatDetected(const std::string& name, const std::string& item, const std::string& category,
                        const int32_t& id, const int32_t& level, const int32_t& advice) override {
    events.NotifyThreatDetected({.threatName = name,
                                 .item = item,
                                 .category = category,
                                 .threatId = id,
                                 .riskLevel = level,
                                 .adviseType = advice});
  }
  void onCleanerResultsReady(const std::string& document) override { events.NotifyCleanerResultsReady(document); }
  void onScannerResultsReady(const std::string& document) override { events.NotifyScannerResultsReady(document); }
  void onStartScheduledScan() override { events.NotifyStartScheduledScan(); }
  void onCurrentClean(const std::string& item) override { events.NotifyCurrentClean(item); }
  void onQurantinedItem(const std::string& text) override { events.NotifyQurantinedItem(text); }
};

class ScanBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.items = {{4, "C:\\Data\\clean.txt"}, {4, "C:\\Data\\eicar.com", "EICAR", "Virus", 5000001}};
    engine_.scannerDocument = testing::ResultsDocument({{5000001, 3}});
    engine_.cleanItems = {"C:\\Data\\eicar.com"};
    for (int profile : {kCustomProfile, kQuickProfile, kDeepProfile}) profiles_.profiles[profile].action = 2;
  }
  void TearDown() override { StopService(); }

  void StartService(PrivateBus::Policy policy = PrivateBus::Policy::kOpen,
                    std::optional<svcframe::CallerPolicy> callers = std::nullopt,
                    const std::vector<std::string>& policyFiles = {}) {
    bus_ = std::make_unique<PrivateBus>(policy, policyFiles);
    if (!bus_->Running()) FAIL() << "dbus-daemon did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address().c_str(), 1);
    connection_ = sdbus::createSystemBusConnection(kScanServiceBusName);
    loop_ = std::make_unique<svcframe::BusLoop>(*connection_);
    clients_ = std::make_unique<svcframe::BusClients>(*connection_);
    context_ = std::make_unique<svcframe::ServiceContext>(svcframe::ServiceContext{
        *connection_, *loop_, *clients_, callers.value_or(svcframe::CallerPolicy::ForThisProcess())});
    service_ = std::make_unique<ScanService>(*context_, engine_, profiles_, "C:\\Program");
    thread_ = std::thread([this] { loop_->Run(); });
  }
  void StopService() {
    if (!thread_.joinable()) return;
    loop_->Quit();
    thread_.join();
    service_->Stop();
    service_.reset();
    context_.reset();
    clients_.reset();
    loop_.reset();
    connection_.reset();
    bus_.reset();
  }
  // The python3-dbus client with the bus of this test.
  std::unique_ptr<ChildProcess> Python(std::vector<std::string> arguments,
                                       const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> command = prefix;
    command.push_back("/usr/bin/python3");
    command.push_back(SCAN_CLIENT);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{
                                                       {"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}});
  }

  FakeEngine engine_;
  TableProfiles profiles_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<svcframe::BusLoop> loop_;
  std::unique_ptr<svcframe::BusClients> clients_;
  std::unique_ptr<svcframe::ServiceContext> context_;
  std::unique_ptr<ScanService> service_;
  std::thread thread_;
};

TEST_F(ScanBusTest, ThePrivilegedClientsThatCalledGetEveryEventAlsoAfterOneLeaves) {
  StartService();
  Client starter, watcher;
  auto leaver = std::make_unique<Client>();
  // A watch makes a client known; as this test's own user it hears every run.
  watcher.WatchScans();
  leaver->WatchScans();
  ASSERT_EQ(Client::ErrorOf([&] { starter.DoQuickScan(); }), "");
  // A second start is refused with the bus error; the first run goes on.
  EXPECT_EQ(Client::ErrorOf([&] { watcher.DoQuickScan(); }), kScanRunningError);
  ASSERT_TRUE(leaver->events.WaitFor("ScannerResultsReady"));
  leaver.reset();
  starter.RunCleanner("<my choices/>");
  ASSERT_TRUE(starter.events.WaitFor("CleanerResultsReady"));
  ASSERT_TRUE(watcher.events.WaitFor("CleanerResultsReady"));
  const std::vector<std::string> expected = {"CurrentScanItem 4 C:\\Data\\clean.txt",
                                             "CurrentScanItem 4 C:\\Data\\eicar.com",
                                             "ThreatDetected EICAR|C:\\Data\\eicar.com|Virus|5000001|2|3",
                                             "ScannerResultsReady " + engine_.scannerDocument,
                                             "CurrentClean C:\\Data\\eicar.com",
                                             "QurantinedItem {quarantined} C:\\Data\\eicar.com",
                                             "CleanerResultsReady cleaned:<my choices/>"};
  EXPECT_EQ(starter.events.Lines(), expected);
  EXPECT_EQ(watcher.events.Lines(), expected);
}

// hwscanctl, the command-line client: its exit code tells clean, threats found and failed.
TEST_F(ScanBusTest, TheCommandLineClientTellsTheOutcomeByItsExitCode) {
  auto hwscanctl = [](const std::vector<std::string>& arguments, const std::string& bus) {
    std::vector<std::string> command = {HWSCANCTL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The run before may still be closing after its last signal: a start waits for it.
    for (int attempt = 0;; ++attempt) {
      ChildProcess client(command, {{"DBUS_SYSTEM_BUS_ADDRESS", bus}});
      // A scan of a few files to its end: a second or two alone.
      client.ReadToEnd(hwtest::Bound(std::chrono::seconds(60)));
      const int status = client.Wait();
      const bool running =
          ::testing::Matches(::testing::Contains(::testing::HasSubstr(kScanRunningError)))(client.Output());
      if (!running || attempt == 100) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  {
    // No service on the bus: failed.
    PrivateBus empty;
    ASSERT_TRUE(empty.Running());
    EXPECT_EQ(hwscanctl({"quick"}, empty.Address()), 2);
  }
  StartService();
  // A host path, as a user types it, is scanned by its drive path.
  std::string drivePath;
  ASSERT_TRUE(platform::MachinePathOf("/tmp/some-folder/eicar.com", drivePath));
  EXPECT_EQ(hwscanctl({"context", "/tmp/some-folder/eicar.com"}, bus_->Address()), 1);
  const std::string clean = "<QdfwDuviroDigineResults><summary><scannerResults><numThreats found=\"0\"/><errors>";
  {
    const auto hold = engine_.Hold();
    EXPECT_EQ(engine_.paths, std::vector<std::string>{drivePath});
    engine_.items = {{4, "C:\\Data\\clean.txt"}};
    engine_.scannerDocument = clean + "</errors></scannerResults></summary></QdfwDuviroDigineResults>";
  }
  EXPECT_EQ(hwscanctl({"quick"}, bus_->Address()), 0);
  // A path the scan could not look at: failed. A link to nothing is no failure.
  {
    const auto hold = engine_.Hold();
    engine_.scannerDocument = clean + "<error action=\"42\" item=\"C:\\x\" code=\"2\"/>" +
                              "</errors></scannerResults></summary></QdfwDuviroDigineResults>";
  }
  EXPECT_EQ(hwscanctl({"quick"}, bus_->Address()), 0);
  {
    const auto hold = engine_.Hold();
    engine_.scannerDocument = clean + "<error action=\"1\" item=\"C:\\gone\" code=\"3\"/>" +
                              "</errors></scannerResults></summary></QdfwDuviroDigineResults>";
  }
  EXPECT_EQ(hwscanctl({"context", "C:\\gone"}, bus_->Address()), 2);
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"quick", "/tmp"}, {"context"}, {"--answer", "maybe", "quick"}, {}}) {
    EXPECT_EQ(hwscanctl(wrong, bus_->Address()), 2) << ::testing::PrintToString(wrong);
  }
  EXPECT_EQ(hwscanctl({"--help"}, bus_->Address()), 0);
}

TEST_F(ScanBusTest, TextThatIsNotUtf8IsSentRepaired) {
  engine_.items = {{4, std::string("C:\\caf\xE9\\x") + '\0' + "y"}};
  engine_.scannerDocument = testing::ResultsDocument({});  // nothing found: the run ends alone
  StartService();
  Client client;
  client.DoCustomScan(0, {});
  ASSERT_TRUE(client.events.WaitFor("CleanerResultsReady"));
  EXPECT_EQ(client.events.Lines()[0], "CurrentScanItem 4 C:\\caf\xEF\xBF\xBD\\x\xEF\xBF\xBDy");
}

// A custom scan of the caller's own folders scans them by their drive paths; an area that
// does not exist is refused.
TEST_F(ScanBusTest, ACustomScanScansTheCallersOwnFolders) {
  engine_.scannerDocument = testing::ResultsDocument({});  // nothing found: the run ends alone
  StartService();
  Client client;
  EXPECT_EQ(Client::ErrorOf([&] { client.DoCustomScan(64, {}); }), "org.freedesktop.DBus.Error.InvalidArgs");
  std::string drivePath;
  ASSERT_TRUE(platform::MachinePathOf("/tmp/chosen-folder", drivePath));
  client.DoCustomScan(2, {"/tmp/chosen-folder"});
  ASSERT_TRUE(client.events.WaitFor("CleanerResultsReady"));
  const auto hold = engine_.Hold();
  EXPECT_EQ(engine_.paths, std::vector<std::string>{drivePath});
}

TEST_F(ScanBusTest, AnIndependentClientGetsTheEventsAndItsLeavingReleasesItsRun) {
  StartService();
  Client watcher;
  watcher.WatchScans();  // known to the service: it hears the python client's run
  std::unique_ptr<ChildProcess> python = Python({"RunContextScanner=C:\\Data"});
  ASSERT_TRUE(python->WaitForLine("called RunContextScanner"));
  ASSERT_TRUE(python->WaitForLine("signal ScannerResultsReady"));
  EXPECT_THAT(python->Output(),
              ::testing::Contains("signal ThreatDetected EICAR C:\\Data\\eicar.com Virus 5000001 2 3"));
  {
    const auto hold = engine_.Hold();
    EXPECT_EQ(engine_.paths, std::vector<std::string>{"C:\\Data"});
  }
  python->Signal(SIGKILL);  // the prompt run waits on it
  python->Wait();
  ASSERT_TRUE(watcher.events.WaitFor("CleanerResultsReady"));
  EXPECT_EQ(watcher.events.Argument("CleanerResultsReady"), engine_.scannerDocument);

  // The same for a paused run.
  HeldScan held(engine_);
  python = Python({"DoQuickScan", "PauseScan", "--hang"});
  ASSERT_TRUE(python->WaitForLine("called PauseScan"));
  ASSERT_TRUE(held.ReleaseIntoSleep());  // asleep in the pause
  EXPECT_EQ(watcher.events.Count("CleanerResultsReady"), 1);
  python->Signal(SIGKILL);
  python->Wait();
  ASSERT_TRUE(watcher.events.WaitFor("CurrentScanItem"));
  ASSERT_TRUE(watcher.events.WaitForCount("CleanerResultsReady", 2));
  EXPECT_EQ(watcher.events.Count("CleanerResultsReady"), 2);
  {
    const auto hold = engine_.Hold();
    engine_.beforeScan = nullptr;
  }
  // The killed run may still be closing after its last signal: a start waits for it.
  std::string error;
  EXPECT_TRUE(hwtest::WaitUntil([&] {
    error = Client::ErrorOf([&] { watcher.DoDeepScan(); });
    return error != kScanRunningError;
  })) << "the killed run to close";
  EXPECT_EQ(error, "");
  watcher.StopScannerWithoutClean();
}

TEST_F(ScanBusTest, TheServiceRefusesCallersItsPolicyDoesNotAllow) {
  const char* denied = "org.freedesktop.DBus.Error.AccessDenied";
  if (getuid() == 0) {
    // Root always may; nobody, on a bus that lets everyone call, is refused by the service.
    StartService();
    std::unique_ptr<ChildProcess> nobody = Python({"--listen", "0.5", "DoQuickScan", "PauseScan"}, kAsNobody);
    ASSERT_TRUE(nobody->WaitForLine("done")) << ::testing::PrintToString(nobody->Output());
    EXPECT_THAT(nobody->Output(), ::testing::IsSupersetOf({std::string("error DoQuickScan ") + denied,
                                                           std::string("error PauseScan ") + denied}));
  } else {
    // A policy that allows neither this test's user nor its groups.
    StartService(PrivateBus::Policy::kOpen, svcframe::CallerPolicy(getuid() + 4242, "no-such-group-here"));
    Client client;
    EXPECT_EQ(Client::ErrorOf([&] { client.DoQuickScan(); }), denied);
    EXPECT_EQ(Client::ErrorOf([&] { client.RunCleanner("<x/>"); }), denied);
  }
  EXPECT_FALSE(service_->Busy());
}

TEST_F(ScanBusTest, WithTheShippedPolicyAnotherUserIsDeniedAndSeesNoSignal) {
  if (getuid() != 0) GTEST_SKIP() << "needs root: the client runs as nobody";
  StartService(PrivateBus::Policy::kSystem, std::nullopt, {SHIPPED_POLICY});
  std::unique_ptr<ChildProcess> nobody = Python({"--listen", "2", "DoQuickScan"}, kAsNobody);
  ASSERT_TRUE(nobody->WaitForLine("error DoQuickScan org.freedesktop.DBus.Error.AccessDenied"))
      << ::testing::PrintToString(nobody->Output());
  Client root;  // root may
  root.DoQuickScan();
  ASSERT_TRUE(root.events.WaitFor("ScannerResultsReady"));
  root.StopScannerWithoutClean();
  ASSERT_TRUE(root.events.WaitFor("CleanerResultsReady"));
  ASSERT_TRUE(nobody->WaitForLine("done"));
  for (const std::string& line : nobody->Output()) EXPECT_EQ(line.rfind("signal", 0), std::string::npos) << line;
}

// A member's watch hears the runs its own user starts from any other client, and none of
// another user's (they name that user's files).
TEST_F(ScanBusTest, AMembersWatchHearsItsOwnUsersRunsOnly) {
  if (getuid() != 0) GTEST_SKIP() << "needs root: the member runs as nobody";
  engine_.scannerDocument = testing::ResultsDocument({});  // nothing found: each run ends alone
  StartService(PrivateBus::Policy::kOpen, svcframe::CallerPolicy(0, "nogroup"));
  std::unique_ptr<ChildProcess> watcher = Python({"--hang", "WatchScans"}, kAsNobody);
  ASSERT_TRUE(watcher->WaitForLine("called WatchScans")) << ::testing::PrintToString(watcher->Output());
  Client root;
  root.DoQuickScan();
  ASSERT_TRUE(root.events.WaitFor("CleanerResultsReady"));
  ASSERT_TRUE(hwtest::WaitUntil([&] { return !service_->Busy(); })) << "root's run to close";
  std::unique_ptr<ChildProcess> starter = Python({"RunContextScanner=C:\\Data"}, kAsNobody);
  ASSERT_TRUE(starter->WaitForLine("done")) << ::testing::PrintToString(starter->Output());
  // Signals reach a client in the order sent: root's run would have come first.
  ASSERT_TRUE(watcher->WaitForLine("signal CleanerResultsReady")) << ::testing::PrintToString(watcher->Output());
  const std::vector<std::string> heard = watcher->Output();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "signal CurrentScanItem 4 C:\\Data\\clean.txt"), 1)
      << ::testing::PrintToString(heard);
  EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                          [](const std::string& line) { return line.rfind("signal CleanerResultsReady", 0) == 0; }),
            1)
      << ::testing::PrintToString(heard);
  watcher->Signal(SIGKILL);
  watcher->Wait();
}

// A steer with no run is answered as such, to a member as to root, rather than refused as
// another client's run or answered as done.
TEST_F(ScanBusTest, ASteerWithNoRunSaysNoScanIsRunning) {
  StartService(PrivateBus::Policy::kOpen, svcframe::CallerPolicy(0, "nogroup"));
  Client root;
  const std::vector<std::function<void()>> steers = {
      [&] { root.StopScan(); },          [&] { root.PauseScan(); },   [&] { root.ResumeScan(); },
      [&] { root.RunCleanner("<x/>"); }, [&] { root.CancelClean(); }, [&] { root.StopScannerWithoutClean(); }};
  for (const auto& steer : steers) EXPECT_EQ(Client::ErrorOf(steer), kNoScanRunningError);
  if (getuid() != 0) return;  // the member runs as nobody
  std::unique_ptr<ChildProcess> member = Python({"--listen", "0", "StopScan", "PauseScan", "ResumeScan",
                                                 "RunCleanner=<x/>", "CancelClean", "StopScannerWithoutClean"},
                                                kAsNobody);
  ASSERT_TRUE(member->WaitForLine("done")) << ::testing::PrintToString(member->Output());
  for (const char* method :
       {"StopScan", "PauseScan", "ResumeScan", "RunCleanner", "CancelClean", "StopScannerWithoutClean"}) {
    EXPECT_THAT(member->Output(), ::testing::Contains(std::string("error ") + method + " " + kNoScanRunningError));
  }
}

}  // namespace
}  // namespace scansvc
