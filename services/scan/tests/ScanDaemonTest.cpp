// The HarrowindScanSvc program itself on a private bus and a throw-away machine: a local
// server ends after its last client left, SIGTERM stops it, and "/Service" makes it a
// service that stays. dbus-send is the independent client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "services/frame/testkit/PrivateBus.h"

namespace {

using svcframe::testing::ChildProcess;
using svcframe::testing::PrivateBus;
using Clock = std::chrono::steady_clock;
// The bounds: a local server ends 5 s after its last client left, and a service answers on
// the bus within a second of its start; 12 s and 20 s leave room for a busy machine.

class ScanDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/hw-daemon-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    machine_ = folder;
    ASSERT_TRUE(bus_.Running());
  }
  void TearDown() override { std::filesystem::remove_all(machine_); }

  std::map<std::string, std::string> Environment(const PrivateBus& bus, const std::string& machine) const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", bus.Address()}, {"HARROWIND_MACHINE", machine}};
  }
  std::map<std::string, std::string> Environment() const { return Environment(bus_, machine_); }
  std::unique_ptr<ChildProcess> Service(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), SCAN_SERVICE);
    return std::make_unique<ChildProcess>(arguments, Environment());
  }
  // One method call through dbus-send (arguments in its form, "string:..."); its exit status.
  int Call(const std::string& method, const std::vector<std::string>& arguments = {}) {
    return Call(bus_, machine_, method, arguments);
  }
  int Call(const PrivateBus& bus, const std::string& machine, const std::string& method,
           const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command = {"/usr/bin/dbus-send",
                                        "--bus=" + bus.Address(),
                                        "--print-reply",
                                        "--dest=org.harrowind.HarrowindScanSvc",
                                        "/org/harrowind/HwScanControl",
                                        "org.harrowind.IHwScanControl." + method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess client(command, Environment(bus, machine));
    const int status = client.Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  PrivateBus bus_;
  std::string machine_;
};

TEST_F(ScanDaemonTest, ALocalServerEndsFiveSecondsAfterItsLastClientLeft) {
  std::unique_ptr<ChildProcess> service = Service();
  ASSERT_TRUE(service->WaitForLine("Service started")) << ::testing::PrintToString(service->Output());
  ASSERT_EQ(Call("WatchScans"), 0);  // a call that starts nothing
  const Clock::time_point left = Clock::now();
  const int status = service->Wait(hwtest::Bound(std::chrono::seconds(12)));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - left);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GE(waited.count(), 4500);
  EXPECT_TRUE(service->WaitForLine("Service stopped")) << ::testing::PrintToString(service->Output());
}

// The bus starts a service with its own umask: what the service writes names users' files
// and is private whatever it inherited.
TEST_F(ScanDaemonTest, WhatTheServiceWritesIsPrivateWhateverItsUmask) {
  const mode_t saved = ::umask(022);
  std::unique_ptr<ChildProcess> service = Service();
  ::umask(saved);
  ASSERT_TRUE(service->WaitForLine("Service started")) << ::testing::PrintToString(service->Output());
  ASSERT_EQ(Call("RunContextScanner", {"string:C:\\no\\such\\path"}), 0);
  service->Signal(SIGTERM);
  service->Wait();
  std::vector<std::string> open;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    if ((entry.status().permissions() & (std::filesystem::perms::group_all | std::filesystem::perms::others_all)) !=
        std::filesystem::perms::none)
      open.push_back(entry.path().string());
  }
  EXPECT_GT(files, 0);
  EXPECT_THAT(open, ::testing::IsEmpty());
}

TEST_F(ScanDaemonTest, RegisteredAsAServiceItStaysUntilSigterm) {
  std::unique_ptr<ChildProcess> registration = Service({"/Service"});
  ASSERT_EQ(registration->Wait(), 0) << ::testing::PrintToString(registration->Output());
  std::unique_ptr<ChildProcess> service = Service();
  // As a service it prints nothing: it is ready once its name answers on the bus.
  const Clock::time_point deadline = Clock::now() + hwtest::Bound(std::chrono::seconds(20));
  while (Call("WatchScans") != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(Call("WatchScans"), 0);
  // A service does not end when idle; it is asked to. A local server on a bus and machine
  // of its own, left idle after the service was, shows when the idle delay has passed.
  {
    char folder[] = "/tmp/hw-daemon-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string machine = folder;
    PrivateBus bus;
    ASSERT_TRUE(bus.Running());
    ChildProcess local({SCAN_SERVICE}, Environment(bus, machine));
    ASSERT_TRUE(local.WaitForLine("Service started")) << ::testing::PrintToString(local.Output());
    ASSERT_EQ(Call(bus, machine, "WatchScans"), 0);
    const int status = local.Wait(hwtest::Bound(std::chrono::seconds(12)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::filesystem::remove_all(machine);
  }
  EXPECT_EQ(service->Wait(std::chrono::milliseconds(0)), -1);
  service->Signal(SIGTERM);
  const int status = service->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // As a service its event lines go to the system log only.
  EXPECT_THAT(service->Output(), ::testing::Not(::testing::Contains("Service started")));

  std::unique_ptr<ChildProcess> removal = Service({"-unregserver"});
  EXPECT_EQ(removal->Wait(), 0);
}

TEST_F(ScanDaemonTest, SigtermDuringAScanStopsTheScanAndTheService) {
  std::unique_ptr<ChildProcess> service = Service();
  ASSERT_TRUE(service->WaitForLine("Service started"));
  // A context scan: the only kind that scans no more than it is given on this host.
  EXPECT_EQ(Call("RunContextScanner", {"string:C:\\no\\such\\path"}), 0);
  service->Signal(SIGTERM);
  const int status = service->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(service->WaitForLine("Service stopped"));
}

}  // namespace
