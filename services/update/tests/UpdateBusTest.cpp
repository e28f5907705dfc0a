// The update control's binding on a private bus, called by an independent python3-dbus
// client that also hears its signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/frame/testkit/ServiceBus.h"
#include "services/update/HwUpdateControl.h"
#include "services/update/tests/UpdateTestKit.h"
#include "xml/tests/HwXmlFixture.h"

namespace updsvc {
namespace {

using svcframe::testing::ChildProcess;
using svcframe::testing::ServiceBus;

constexpr const char* kBusName = "org.harrowind.UpdateControlTest";

class UpdateBusTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    InstallDefaults();
    bus_ = std::make_unique<ServiceBus>(kBusName);
    ASSERT_TRUE(bus_->Running());
    objects_ = std::make_unique<Objects>(bus_->Context(), host_);
    bus_->Serve();
  }
  void TearDown() override {
    if (objects_ != nullptr) objects_->scheduler.Shutdown();
    bus_->Quit();
    objects_.reset();
    bus_.reset();
    HwXmlFixture::TearDown();
  }
  std::unique_ptr<ChildProcess> Client(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/usr/bin/python3", UPDATE_CLIENT, kBusName};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{
                                                       {"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}});
  }

  struct Objects {
    Objects(svcframe::ServiceContext& context, IUpdateHost& host)
        : binding(context, scheduler), scheduler(host, binding) {}
    CHwUpdateControl binding;
    CHwUpdateScheduler scheduler;
  };
  testing::ScriptedHost host_;
  std::unique_ptr<ServiceBus> bus_;
  std::unique_ptr<Objects> objects_;
};

TEST_F(UpdateBusTest, AnIndependentClientAppliesAFileAndHearsTheRecordAndTheEnd) {
  host_.version = "120";
  auto version = Client({"version"});
  ASSERT_TRUE(version->WaitForLine("version"));
  EXPECT_EQ(version->Output().back(), "version 120 2024-06-01");

  host_.applyResult = false;
  auto client = Client({"apply", "C:\\Users\\me\\refused.upd"});
  ASSERT_TRUE(client->WaitForLine("ManualUpdateCompleted"));
  const std::vector<std::string>& lines = client->Output();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ApplyUpdate 0");
  EXPECT_THAT(lines[1], ::testing::StartsWith("UpdateLogGenerated 2"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(".xml"));
  EXPECT_EQ(lines[2], "ManualUpdateCompleted ");
  EXPECT_EQ(host_.Count("ApplyDefinitionUpdate C:\\Users\\me\\refused.upd"), 1);
}

// A caller's second apply while its first waits for the running update is refused at once;
// the first is applied once the run ends.
TEST_F(UpdateBusTest, ASecondApplyOfTheSameCallerIsRefusedWhileTheFirstWaits) {
  testing::Gate gate;
  struct OpenAtEnd {
    testing::Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } openAtEnd{gate};  // a failed check must not leave the run's thread waiting
  host_.duringDownload = [&](const DownloadProgress&) { gate.Enter(); };
  // The shipped settings' placeholder names no server, and a run would end before any
  // download: the run goes to a named one.
  std::string settings = ReadProgramFile("HwUpdateConfig.xml");
  const std::string placeholder = "update.harrowind.example";
  ASSERT_NE(settings.find(placeholder), std::string::npos);
  settings.replace(settings.find(placeholder), placeholder.size(), "updates.harrowind.test");
  WriteProgramFile("HwUpdateConfig.xml", settings);
  objects_->scheduler.Start();
  gate.WaitEntered();
  auto client = Client({"apply-twice", "C:\\Users\\me\\defs.upd"});
  ASSERT_TRUE(client->WaitForLine("error"));
  EXPECT_THAT(client->Output(), ::testing::ElementsAre("ApplyUpdate 0", std::string("error ") + kUpdateWaitingError));
  gate.Open();
  ASSERT_TRUE(client->WaitForLine("ManualUpdateCompleted"));
  EXPECT_EQ(host_.Count("ApplyDefinitionUpdate"), 1);
}

}  // namespace
}  // namespace updsvc
