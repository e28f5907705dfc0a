// The protection service serves the update control: an independent python3-dbus client
// asks for the version and applies a file the engine refuses; the run's record, its
// events and this service's security-center report follow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/ap/ApService.h"
#include "services/ap/tests/ApTestKit.h"
#include "services/frame/testkit/ServiceBus.h"
#include "services/update/tests/UpdateTestKit.h"
#include "xml/tests/HwXmlFixture.h"

namespace apsvc {
namespace {

using svcframe::testing::ChildProcess;
using svcframe::testing::ServiceBus;

class ApUpdateBusTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    InstallDefaults();
    // Written after InstallDefaults so that this content stands, and before the service is built.
    WriteProgramFile("HwUpdateConfig.xml",
                     "<UpdateConfig AutomaticUpdate=\"false\" TimeInterval=\"4\" UpdateProfile=\"1\"/>");
    settings_.settings->enabled = false;
    bus_ = std::make_unique<ServiceBus>(kApServiceBusName);
    ASSERT_TRUE(bus_->Running());
    service_ = std::make_unique<ApService>(
        bus_->Context(), ApServiceDeps{library_, engine_, settings_, securityCenter_, "C:\\Program", 4242}, updates_);
    bus_->Serve();
  }
  // The bus stops serving before the service stops, and the service goes before the bus it was
  // built on. The checks cover a SetUp that ended at its assertion.
  void TearDown() override {
    if (bus_ != nullptr) bus_->Quit();
    if (service_ != nullptr) service_->Stop();
    service_.reset();
    bus_.reset();
    HwXmlFixture::TearDown();
  }
  // The client is told the service's bus name first; the first of the arguments then picks what it
  // does, "version" or "apply".
  std::unique_ptr<ChildProcess> Client(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/usr/bin/python3", UPDATE_CLIENT, kApServiceBusName};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{
                                                       {"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}});
  }

  // Declared ahead of the two doubles that keep a reference to it, so it is built before them and
  // destroyed after them.
  testing::CallLog log_;
  testing::RecordingLibrary library_{log_};
  testing::ScriptedEngine engine_{log_};
  testing::TableSettings settings_;
  testing::KeptSecurityCenter securityCenter_;
  updsvc::testing::ScriptedHost updates_;
  std::unique_ptr<ServiceBus> bus_;
  std::unique_ptr<ApService> service_;
};

TEST_F(ApUpdateBusTest, TheServiceAnswersForItsUpdateControl) {
  updates_.version = "2024051501";
  auto version = Client({"version"});
  ASSERT_TRUE(version->WaitForLine("version"));
  EXPECT_EQ(version->Output().back(), "version 2024051501 2024-06-01");

  // The host now refuses the file, yet the run must still finish with ManualUpdateCompleted.
  updates_.applyResult = false;
  auto client = Client({"apply", "C:\\Users\\me\\refused.upd"});
  ASSERT_TRUE(client->WaitForLine("ManualUpdateCompleted"));
  // Waiting for the completion first means the earlier output is already there, and index 1 shows
  // that the log event came before it.
  EXPECT_THAT(client->Output()[1], ::testing::StartsWith("UpdateLogGenerated "));
  service_->Stop();
  EXPECT_FALSE(service_->Busy());
}

}  // namespace
}  // namespace apsvc
