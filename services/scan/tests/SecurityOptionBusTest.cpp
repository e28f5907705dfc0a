// The security options on a private bus, switched and read by dbus-send.
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/frame/testkit/ServiceBus.h"
#include "services/scan/HwSecurityOption.h"
#include "services/scan/SecurityOptions.h"
#include "xml/tests/HwXmlFixture.h"

namespace scansvc {
namespace {

using svcframe::testing::ChildProcess;
using svcframe::testing::ServiceBus;

// Puts the security option object on a private bus and calls it with dbus-send, a separate
// process, so numbers travel through real D-Bus messages to the registry and back. SetUp makes the
// object before the bus starts serving, and each Send waits for its client to exit, so calls run
// one after another.
constexpr const char* kBusName = "org.harrowind.SecurityOptionTest";

class SecurityOptionBusTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    bus_ = std::make_unique<ServiceBus>(kBusName);
    ASSERT_TRUE(bus_->Running());
    control_ = std::make_unique<CHwSecurityOptionControl>(bus_->Context());
    bus_->Serve();
  }
  void TearDown() override {
    // Serving stops before the object goes, and the object goes before the bus whose context it
    // was given.
    bus_->Quit();
    control_.reset();
    bus_.reset();
    HwXmlFixture::TearDown();
  }
  // dbus-send's reply, its last line.
  std::string Send(const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/usr/bin/dbus-send", "--system",
                                        "--print-reply",      "--dest=" + std::string(kBusName),
                                        kSecurityOptionPath,  "org.harrowind.IHwSecurityOption." + method};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The address in the child's environment makes --system reach the private bus and not the
    // machine's own.
    ChildProcess child(command, {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}});
    std::string line;
    std::string last;
    while (child.ReadLine(line)) last = line;
    EXPECT_EQ(child.Wait(), 0);
    return last;
  }

  std::unique_ptr<ServiceBus> bus_;
  std::unique_ptr<CHwSecurityOptionControl> control_;
};

TEST_F(SecurityOptionBusTest, AnIndependentClientSwitchesUsbStorage) {
  Send("SetStatus", {"int32:2005", "int32:2"});
  // Also read in this process, past the bus: setting 2 must give status 0.
  EXPECT_EQ(GetSecurityOptionStatus(2005), 0);
  EXPECT_NE(Send("GetStatus", {"int32:2005"}).find("int32 0"), std::string::npos);
  Send("SetStatus", {"int32:2005", "int32:1"});
  EXPECT_NE(Send("GetStatus", {"int32:2005"}).find("int32 1"), std::string::npos);
  // An unknown id answers 0, without an error.
  EXPECT_NE(Send("GetStatus", {"int32:2999"}).find("int32 0"), std::string::npos);
}

}  // namespace
}  // namespace scansvc
