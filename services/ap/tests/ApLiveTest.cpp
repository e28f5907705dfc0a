// The protection service program as root with live protection: its machine's two drives
// are folders of a temporary folder (the program's, and the watched data), the bus is a
// private one, and a python3-dbus client steers it and receives its detections. Skips
// without root or fanotify.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drivers/qdapifsm/testkit/OwnPidNamespace.h"
#include "services/frame/testkit/PrivateBus.h"
#include "tools/hwscan/TestSamples.h"

namespace apsvc {
namespace {

// Before main: the service's live protection sees the test's processes alone.
[[maybe_unused]] const bool kInOwnPidNamespace = (qdapifsm::testing::EnterOwnPidNamespace(), true);

namespace fs = std::filesystem;
using svcframe::testing::ChildProcess;
using svcframe::testing::PrivateBus;
// The bounds: a service's start, stop or verdict takes a second or so alone, a client's call
// and its signals less; 30 s and 60 s leave room for a busy machine.

std::string Settings(int badAction, bool excludeWatched) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ApConfig Enabled=\"true\" ExcludeRowRiskThreats=\"false\" "
             "KnownBadApplicationAction=\"") +
         std::to_string(badAction) +
         "\" SuspiciousApplicationAction=\"0\" UnknownApplicationAction=\"0\"><Monitors/>"
         "<UserExtensions enabled=\"false\"/><exclusions><folders enabled=\"" +
         (excludeWatched ? "true" : "false") +
         "\"><folder>D:\\watched</folder></folders><files enabled=\"false\"/><extensions enabled=\"false\"/>"
         "</exclusions></ApConfig>\n";
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The errno of an open for reading, 0 when it opened.
int OpenError(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

class ApLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "live protection needs root (fanotify permission events)";
    const int probe = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (probe < 0) GTEST_SKIP() << "fanotify is not available here: " << std::strerror(errno);
    close(probe);
    folder_ = fs::temp_directory_path() / ("ap_live_" + std::to_string(getpid()));
    fs::create_directories(folder_ / "machine");
    fs::create_directories(folder_ / "prog" / "Definitions");
    fs::create_directories(folder_ / "prog" / "quarantine");
    fs::create_directories(folder_ / "data" / "watched");
    // Programs anywhere on the host (this test among them) get names through a drive that
    // is not watched, so their operations are asked about.
    std::ofstream(folder_ / "machine" / "drives")
        << "C: " << (folder_ / "prog").string() << "\nD: " << (folder_ / "data").string() << "\nZ: / type=remote\n";
    fs::copy_file(AP_SERVICE, folder_ / "prog" / "HarrowindAPSvc");
    fs::copy_file(LURCA_LIBRARY, folder_ / "prog" / "Definitions" / "libLurca.so");
    fs::copy_file(SHIPPED_DEFINITIONS, folder_ / "prog" / "Definitions" / "lurca.def");
    WriteSettings(2, false);
    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->Running());
    environment_ = {{"HARROWIND_MACHINE", (folder_ / "machine").string()},
                    {"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}};
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{(folder_ / "prog" / "HarrowindAPSvc").string()},
                                              environment_);
    ASSERT_TRUE(service_->WaitForLine("Service started", hwtest::Bound(std::chrono::seconds(30))));
    // A call makes the watcher a known client: detections go to known clients only.
    watcher_ = Client({"--listen", "120", "GetApStatus"});
    ASSERT_TRUE(watcher_->WaitForLine("reply GetApStatus", hwtest::Bound(std::chrono::seconds(60))));
  }
  void TearDown() override {
    if (watcher_) watcher_->Signal(SIGTERM);
    if (service_) {
      service_->Signal(SIGTERM);
      EXPECT_TRUE(service_->WaitForLine("Service stopped", hwtest::Bound(std::chrono::seconds(30))))
          << ::testing::PrintToString(service_->Output());
      service_->Wait();
    }
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  void WriteSettings(int badAction, bool excludeWatched) {
    std::ofstream(folder_ / "prog" / "HwApConfig.xml") << Settings(badAction, excludeWatched);
  }
  std::unique_ptr<ChildProcess> Client(std::vector<std::string> arguments, std::vector<std::string> prefix = {}) {
    std::vector<std::string> command = prefix;
    command.insert(command.end(), {"/usr/bin/python3", AP_CLIENT});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(command, environment_);
  }
  // The reply line of one call ("reply METHOD <JSON>"), empty on failure.
  std::string Call(const std::string& call) {
    std::unique_ptr<ChildProcess> client = Client({call});
    const std::string name = call.substr(call.rfind('.') == std::string::npos ? 0 : call.rfind('.') + 1);
    const std::string method = name.substr(0, name.find('='));
    // Generous: under the sanitizers on a busy machine a call takes seconds.
    if (!client->WaitForLine("reply " + method, hwtest::Bound(std::chrono::seconds(60)))) {
      ADD_FAILURE() << call << ": " << ::testing::PrintToString(client->Output());
      return {};
    }
    for (const std::string& line : client->Output())
      if (line.rfind("reply " + method, 0) == 0) return line;
    return {};
  }
  void WriteData(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / "data" / "watched" / name, std::ios::binary) << bytes;
  }
  // The next ThreatDetected line of the watcher that holds text (a write and its close
  // are reported as well as the open).
  std::string NextDetection(const std::string& text = "") {
    std::string line;
    while (watcher_->ReadLine(line, hwtest::Bound(std::chrono::seconds(60))))
      if (line.rfind("signal ThreatDetected", 0) == 0 && line.find(text) != std::string::npos) return line;
    return {};
  }

  fs::path folder_;
  std::unique_ptr<PrivateBus> bus_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<ChildProcess> service_;
  std::unique_ptr<ChildProcess> watcher_;
};

TEST_F(ApLiveTest, BlocksThenExcludesThenQuarantinesAndRestoresTheTestFile) {
  ASSERT_EQ(Call("GetApStatus"), "reply GetApStatus 1");
  const fs::path eicar = folder_ / "data" / "watched" / "eicar.com";
  WriteData("eicar.com", hwsamples::StandardTestFile());
  WriteData("clean.txt", hwsamples::CleanSample());
  EXPECT_EQ(OpenError(eicar), EPERM);
  EXPECT_EQ(OpenError(folder_ / "data" / "watched" / "clean.txt"), 0);
  const std::string blocked = NextDetection();
  ASSERT_FALSE(blocked.empty());
  // [id, quarantine id, name, category, object, level]
  EXPECT_NE(blocked.find("\"\", \""), std::string::npos) << blocked;  // no quarantine id
  EXPECT_NE(blocked.find("D:\\\\watched\\\\eicar.com"), std::string::npos) << blocked;
  EXPECT_TRUE(fs::exists(eicar));
  // One line of the system log (and of the output of a local server) tells of it, in host paths.
  EXPECT_TRUE(service_->WaitForLine("Blocked " + eicar.string() + ": EICAR", hwtest::Bound(std::chrono::seconds(30))))
      << ::testing::PrintToString(service_->Output());
  EXPECT_NE(service_->Output().back().find("process " + std::to_string(getpid())), std::string::npos)
      << service_->Output().back();

  // Excluded: the file opens.
  WriteSettings(2, true);
  ASSERT_FALSE(Call("ApplySettings").empty());
  EXPECT_EQ(OpenError(eicar), 0);

  // Quarantined: the file is gone, its record is listed and it comes back whole.
  WriteSettings(4, false);
  ASSERT_FALSE(Call("ApplySettings").empty());
  EXPECT_EQ(OpenError(eicar), EPERM);
  const std::string quarantined = NextDetection("\"{");
  EXPECT_FALSE(fs::exists(eicar));
  EXPECT_TRUE(service_->WaitForLine("Quarantined " + eicar.string() + ": EICAR",
                                    hwtest::Bound(std::chrono::seconds(30))));
  const std::size_t idStart = quarantined.find("\"{");
  ASSERT_NE(idStart, std::string::npos) << quarantined;
  const std::string id = quarantined.substr(idStart + 1, 38);
  EXPECT_NE(Call("Quarantine.GetQurantinedRecords").find(id), std::string::npos);
  ASSERT_FALSE(Call("Quarantine.UnQuarantine=[\"" + id + "\"]").empty());
  // This process may read it now, unasked.
  ASSERT_FALSE(Call("AllowPids=[[" + std::to_string(getpid()) + "]]").empty());
  EXPECT_EQ(Read(eicar), hwsamples::StandardTestFile());
  EXPECT_EQ(Call("Quarantine.GetQurantinedRecords"), "reply GetQurantinedRecords []");
  // Restored already: the id names nothing, and the caller is told so.
  std::unique_ptr<ChildProcess> again = Client({"Quarantine.UnQuarantine=[\"" + id + "\"]"});
  ASSERT_TRUE(again->WaitForLine("done", hwtest::Bound(std::chrono::seconds(60))));
  EXPECT_THAT(again->Output(), ::testing::Contains("error UnQuarantine org.harrowind.Error.NoQuarantineRecord"));
}

TEST_F(ApLiveTest, CallersOutsideTheServicesGroupAreRefusedEveryMethod) {
  // Exempting oneself from protection, or acting on the quarantine as root, is not for anyone.
  std::unique_ptr<ChildProcess> nobody =
      Client({"AllowPids=[[1]]", "Quarantine.DeleteQuarantine=[0]", "GetApStatus"},
             {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
  ASSERT_TRUE(nobody->WaitForLine("done"));
  for (const char* method : {"AllowPids", "DeleteQuarantine", "GetApStatus"}) {
    EXPECT_NE(std::find(nobody->Output().begin(), nobody->Output().end(),
                        std::string("error ") + method + " org.freedesktop.DBus.Error.AccessDenied"),
              nobody->Output().end())
        << method;
  }
}

}  // namespace
}  // namespace apsvc
