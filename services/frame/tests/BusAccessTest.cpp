// The caller check on a private bus: the caller's identity as the bus reports it, and a
// caller the bus cannot name refused, the service going on.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <thread>
#include <tuple>

#include "platform/testkit/PlatformHooks.h"
#include "services/frame/BusAccess.h"
#include "services/frame/BusLoop.h"
#include "services/frame/testkit/PrivateBus.h"

namespace svcframe {
namespace {

constexpr const char* kName = "org.harrowind.AccessTest";
constexpr const char* kInterface = "org.harrowind.AccessTest";
constexpr const char* kPath = "/org/harrowind/AccessTest";

// A service with one method that answers the caller's uid and pid as the check found them.
class Service {
 public:
  explicit Service(testing::PrivateBus::Pids pids) : bus_(testing::PrivateBus::Policy::kOpen, {}, pids) {
    if (!bus_.Running()) return;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str(), 1);
    connection_ = sdbus::createSystemBusConnection(kName);
    object_ = sdbus::createObject(*connection_, kPath);
    object_->registerMethod("Who").onInterface(kInterface).implementedAs([this] {
      const Caller caller = IdentifyCaller(*object_, policy_);
      return std::make_tuple(static_cast<uint32_t>(caller.credentials.uid),
                             static_cast<int32_t>(caller.credentials.pid));
    });
    object_->finishRegistration();
    loop_ = std::make_unique<BusLoop>(*connection_);
    thread_ = std::thread([this] { loop_->Run(); });
  }
  ~Service() {
    if (loop_) loop_->Quit();
    if (thread_.joinable()) thread_.join();
  }

  bool Running() const { return bus_.Running(); }

  // Calls Who from a connection of its own; the bus's error name when refused.
  std::tuple<std::string, uint32_t, int32_t> CallWho() {
    auto client = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*client, kName, kPath);
    uint32_t uid = 0;
    int32_t pid = 0;
    try {
      proxy->callMethod("Who").onInterface(kInterface).storeResultsTo(uid, pid);
    } catch (const sdbus::Error& error) {
      return {error.getName(), 0, 0};
    }
    return {"", uid, pid};
  }

 private:
  testing::PrivateBus bus_;
  CallerPolicy policy_{geteuid()};  // the test's own user is privileged
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  std::unique_ptr<BusLoop> loop_;
  std::thread thread_;
};

TEST(BusAccessTest, TheCallerIsWhomTheBusNames) {
  Service service(testing::PrivateBus::Pids::kShared);
  ASSERT_TRUE(service.Running());
  const auto [error, uid, pid] = service.CallWho();
  EXPECT_EQ(error, "");
  EXPECT_EQ(uid, geteuid());
  EXPECT_EQ(pid, getpid());
}

// A bus in a pid namespace of its own sees the caller, as a container's bus sees a process
// on its host, with pid 0: the call is refused with one line, and the service goes on.
TEST(BusAccessTest, ACallerWhosePidTheBusCannotSeeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a bus in a pid namespace of its own needs root";
  Service service(testing::PrivateBus::Pids::kOwnNamespace);
  ASSERT_TRUE(service.Running());
  platform::StartDebugOutputCapture();
  const auto first = service.CallWho();
  const auto second = service.CallWho();
  const std::vector<std::string> lines = platform::StopDebugOutputCapture();
  EXPECT_EQ(std::get<0>(first), kAccessDeniedError);
  EXPECT_EQ(std::get<0>(second), kAccessDeniedError);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("Refused a call from :1."));
  EXPECT_THAT(lines[0], ::testing::HasSubstr("process"));
}

}  // namespace
}  // namespace svcframe
