// What a saved page does to the protection service: the service's own logic in process,
// reading the file the page wrote, over a recording protection library.
#include <gmock/gmock.h>

#include <QCheckBox>

#include "console/settings/RealtimeSettingsPage.h"
#include "console/settings/tests/SettingsFixture.h"
#include "services/ap/ApService.h"
#include "services/ap/tests/ApTestKit.h"

namespace hwconsole {
namespace {

using ::testing::Contains;
using ::testing::Not;

// The links' ApplySettings reaches the service's protection control.
class ServiceLinks : public RecordingLinks {
 public:
  explicit ServiceLinks(apsvc::ApServiceCore& core) : core_(core) {}
  bool ApApplySettings() override {
    RecordingLinks::ApApplySettings();
    core_.Ap().ApplySettings();
    return true;
  }

 private:
  apsvc::ApServiceCore& core_;
};

class ServiceEffectsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    core_.Start();
    ASSERT_EQ(core_.Ap().GetApStatus(), 1);
    log_.clear();
    page_.EnsureLoaded();
    ASSERT_TRUE(page_.IsLoaded());
  }

  apsvc::testing::CallLog log_;
  apsvc::testing::RecordingLibrary library_{log_};
  apsvc::testing::ScriptedEngine engine_{log_};
  apsvc::HwXmlApSettings settings_;
  apsvc::testing::KeptSecurityCenter securityCenter_;
  apsvc::ApServiceCore core_{apsvc::ApServiceDeps{library_, engine_, settings_, securityCenter_, kProgramFolder, 77}};
  ServiceLinks serviceLinks_{core_};
  CHWRealtimeSettingsPropPage page_{serviceLinks_, prompts_};
};

TEST_F(ServiceEffectsTest, SwitchingProtectionOffStopsIt) {
  Click(&page_, "1164");
  ASSERT_TRUE(page_.ApplyChanges());
  EXPECT_THAT(log_, ::testing::ElementsAre("QDAPStop"));
  EXPECT_EQ(core_.Ap().GetApStatus(), 0);
}

TEST_F(ServiceEffectsTest, BlockReachesTheLibrarysMonitors) {
  Click(&page_, "1153");
  ASSERT_TRUE(page_.ApplyChanges());
  EXPECT_THAT(log_, Contains("QDAPSetMonitorAction 1001 3 2"));
  EXPECT_THAT(log_, Not(Contains("QDAPSetMonitorAction 1001 3 4")));
  EXPECT_THAT(serviceLinks_.calls, Contains("BadApplicationAction 2"));
}

}  // namespace
}  // namespace hwconsole
