// Both service programs as root with live protection and no console: an on-demand scan of
// a watched folder holding the test file finds and reports it, although protection would
// quarantine the file at any other process's open. The protection service learns the scan
// service's process from the bus by itself. Skips without root or fanotify.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "drivers/qdapifsm/testkit/OwnPidNamespace.h"
#include "services/frame/testkit/PrivateBus.h"
#include "tools/hwscan/TestSamples.h"

namespace {

// Before main: live protection sees the test's processes alone.
[[maybe_unused]] const bool kInOwnPidNamespace = (qdapifsm::testing::EnterOwnPidNamespace(), true);

namespace fs = std::filesystem;
using svcframe::testing::ChildProcess;
using svcframe::testing::PrivateBus;
// The bounds: a service's start or stop and a client's call take a second or so alone, 30 s
// and 60 s leave room for a busy machine; the scan reads a few files but waits for
// protection's verdicts on each, hence twice that.

// Protection quarantines (4) a known-bad file at its open; nothing is excluded.
constexpr const char* kQuarantiningSettings =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ApConfig Enabled=\"true\" ExcludeRowRiskThreats=\"false\" "
    "KnownBadApplicationAction=\"4\" SuspiciousApplicationAction=\"0\" UnknownApplicationAction=\"0\"><Monitors/>"
    "<UserExtensions enabled=\"false\"/><exclusions><folders enabled=\"false\"/><files enabled=\"false\"/>"
    "<extensions enabled=\"false\"/></exclusions></ApConfig>\n";

// The custom profile of a context scan: prompt, so the scan reports and waits.
constexpr const char* kPromptingProfile =
    "<Scan-Config><ScanSetting scanType=\"0\" priority=\"1\" action=\"2\" virus=\"true\" spyware=\"true\" "
    "adware=\"true\" dailer=\"true\" lowriskprograms=\"false\" smartdisinfection=\"true\" heuristic=\"true\" "
    "acrhives=\"false\" systemmemory=\"false\" registry=\"false\" bootsectors=\"false\" cookies=\"false\" "
    "rootkits=\"false\"><pathsToScan/><exclusions><folders enabled=\"false\"/><files enabled=\"false\"/>"
    "<extensions enabled=\"false\"/></exclusions></ScanSetting></Scan-Config>";

class ScanUnderProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "live protection needs root (fanotify permission events)";
    const int probe = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (probe < 0) GTEST_SKIP() << "fanotify is not available here: " << std::strerror(errno);
    ::close(probe);
    folder_ = fs::temp_directory_path() / ("scan_under_protection_" + std::to_string(::getpid()));
    fs::create_directories(folder_ / "machine");
    fs::create_directories(folder_ / "prog" / "Definitions");
    fs::create_directories(folder_ / "prog" / "quarantine");
    fs::create_directories(folder_ / "data" / "watched");
    // Programs elsewhere on the host reach it through a drive that is not watched.
    std::ofstream(folder_ / "machine" / "drives")
        << "C: " << (folder_ / "prog").string() << "\nD: " << (folder_ / "data").string() << "\nZ: / type=remote\n";
    fs::copy_file(AP_SERVICE, folder_ / "prog" / "HarrowindAPSvc");
    fs::copy_file(SCAN_SERVICE, folder_ / "prog" / "HarrowindScanSvc");
    fs::copy_file(LURCA_LIBRARY, folder_ / "prog" / "Definitions" / "libLurca.so");
    fs::copy_file(SHIPPED_DEFINITIONS, folder_ / "prog" / "Definitions" / "lurca.def");
    std::ofstream(folder_ / "prog" / "HwApConfig.xml") << kQuarantiningSettings;
    std::ofstream(folder_ / "prog" / "HwScanConfig.xml") << kPromptingProfile;
    // Written before protection starts: the file is there for the scan to find.
    std::ofstream(folder_ / "data" / "watched" / "eicar.com", std::ios::binary) << hwsamples::StandardTestFile();
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->Running());
    environment_ = {{"HARROWIND_MACHINE", (folder_ / "machine").string()},
                    {"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}};
  }
  void TearDown() override {
    for (std::unique_ptr<ChildProcess>* service : {&scanService_, &apService_}) {
      if (*service == nullptr) continue;
      (*service)->Signal(SIGTERM);
      (*service)->Wait(hwtest::Bound(std::chrono::seconds(30)));
    }
    bus_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  std::unique_ptr<ChildProcess> Start(const char* program) {
    auto service =
        std::make_unique<ChildProcess>(std::vector<std::string>{(folder_ / "prog" / program).string()}, environment_);
    EXPECT_TRUE(service->WaitForLine("Service started", hwtest::Bound(std::chrono::seconds(60))))
        << ::testing::PrintToString(service->Output());
    return service;
  }
  std::unique_ptr<ChildProcess> Client(const char* script, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/python3", script});
    return std::make_unique<ChildProcess>(arguments, environment_);
  }

  fs::path folder_;
  std::unique_ptr<PrivateBus> bus_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<ChildProcess> apService_;
  std::unique_ptr<ChildProcess> scanService_;
};

TEST_F(ScanUnderProtectionTest, AnOnDemandScanFindsAndReportsTheTestFileWithoutAConsole) {
  // Either order of start: here protection comes up first and follows the scan service.
  apService_ = Start("HarrowindAPSvc");
  // A local service leaves once it has had no client for a few seconds: a client held on
  // the bus keeps protection up however long the scan service takes to start.
  std::unique_ptr<ChildProcess> holder = Client(AP_CLIENT, {"GetApStatus", "--listen", "600"});
  ASSERT_TRUE(holder->WaitForLine("reply GetApStatus", hwtest::Bound(std::chrono::seconds(60))))
      << ::testing::PrintToString(holder->Output());
  scanService_ = Start("HarrowindScanSvc");
  // A call answered after the scan service took its name: protection has heard of it.
  std::unique_ptr<ChildProcess> status = Client(AP_CLIENT, {"GetApStatus"});
  ASSERT_TRUE(status->WaitForLine("reply GetApStatus 1", hwtest::Bound(std::chrono::seconds(60))))
      << ::testing::PrintToString(status->Output());

  std::unique_ptr<ChildProcess> scan = Client(SCAN_CLIENT, {"RunContextScanner=D:\\watched"});
  ASSERT_TRUE(scan->WaitForLine("signal ScannerResultsReady", hwtest::Bound(std::chrono::seconds(120))))
      << ::testing::PrintToString(scan->Output());
  bool reported = false;
  for (const std::string& line : scan->Output())
    reported = reported || (line.rfind("signal ThreatDetected", 0) == 0 && line.find("eicar.com") != std::string::npos);
  EXPECT_TRUE(reported) << ::testing::PrintToString(scan->Output());
  // Protection left the scan's reads alone: the file is where it was.
  EXPECT_TRUE(fs::exists(folder_ / "data" / "watched" / "eicar.com"));

  std::unique_ptr<ChildProcess> stop = Client(SCAN_CLIENT, {"StopScannerWithoutClean", "--listen", "0"});
  EXPECT_TRUE(scan->WaitForLine("signal CleanerResultsReady", hwtest::Bound(std::chrono::seconds(60))));
}

}  // namespace
