// The authorisation service asked as polkit is asked: a stand-in that knows the shipped
// policy file's actions serves a private bus; grants reach the caller, and an action the
// file does not have, a refusal or no service at all grant nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>
#include <memory>

#include "services/frame/Authority.h"
#include "services/frame/testkit/PrivateBus.h"

namespace svcframe {
namespace {

using testing::ChildProcess;
using testing::PrivateBus;

TEST(PolkitAuthorityTest, GrantsWhatTheAuthorityGrantsAndNothingWithoutIt) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Running());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
  std::unique_ptr<sdbus::IConnection> caller = sdbus::createSystemBusConnection();
  const std::string name = caller->getUniqueName();
  PolkitAuthority authority;
  // Nobody answers yet.
  EXPECT_FALSE(authority.Grants(name, kActionStopProtection, false));

  const std::string self = std::to_string(::getuid());
  auto service = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", FAKE_AUTHORITY, SHIPPED_ACTIONS, self + ":" + kActionStopProtection,
                               self + ":" + kActionExemptProcesses, self + ":" + kActionChangeProtection,
                               self + ":" + kActionRunRecoveryTools, self + ":" + kActionDeleteQuarantine,
                               self + ":" + kActionChangeSettings, self + ":" + kActionApplyUpdate,
                               "0:org.harrowind.no-such-action"},
      std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", bus.Address()}});
  ASSERT_TRUE(service->WaitForLine("ready")) << ::testing::PrintToString(service->Output());
  // Every action the services ask for is in the shipped file, so it can be granted.
  for (const char* action :
       {kActionStopProtection, kActionExemptProcesses, kActionChangeProtection, kActionRunRecoveryTools,
        kActionDeleteQuarantine, kActionChangeSettings, kActionApplyUpdate}) {
    EXPECT_TRUE(authority.Grants(name, action, false)) << action;
  }
  EXPECT_FALSE(authority.Grants(name, "org.harrowind.no-such-action", false));
  EXPECT_FALSE(authority.Grants(":1.9999", kActionStopProtection, false));  // no such caller
}

TEST(PolkitAuthorityTest, ARefusalIsNoGrant) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Running());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
  std::unique_ptr<sdbus::IConnection> caller = sdbus::createSystemBusConnection();
  auto service = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", FAKE_AUTHORITY, SHIPPED_ACTIONS,
                               std::to_string(::getuid() + 1) + ":" + kActionStopProtection},
      std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", bus.Address()}});
  ASSERT_TRUE(service->WaitForLine("ready")) << ::testing::PrintToString(service->Output());
  PolkitAuthority authority;
  EXPECT_FALSE(authority.Grants(caller->getUniqueName(), kActionStopProtection, true));
}

}  // namespace
}  // namespace svcframe
