// What a saved page does to the protection service: the service's own logic in process,
// reading the file the page wrote, over a recording protection library.
#include <gmock/gmock.h>

#include <QCheckBox>

#include "console/settings/RealtimeSettingsPage.h"
#include "console/settings/tests/SettingsFixture.h"
#include "services/ap/ApService.h"
#include "services/ap/SettingsStore.h"
#include "services/ap/tests/ApTestKit.h"

namespace hwconsole {
namespace {

using ::testing::Contains;
using ::testing::Not;

// The links' saves reach the service's settings store (for a caller the authority grants
// or not), their ApplySettings its protection control.
class ServiceRoadLinks : public RecordingLinks {
 public:
  // The core is held by reference and must outlive this object.
  explicit ServiceRoadLinks(apsvc::ApServiceCore& core) : core_(core) {}
  SettingsSaveAnswer SaveSettings(const std::string& name, const std::string& content) override {
    // The store asks the callback whether the caller may save. It reads the granted member at each
    // save, so a test can change the answer after the page is built.
    switch (store_.Save(name, content, [this](const char*) { return granted; }).outcome) {
      case apsvc::SettingsSave::kSaved: return SettingsSaveAnswer::kSaved;
      case apsvc::SettingsSave::kRefused: return SettingsSaveAnswer::kRefused;
      default: return SettingsSaveAnswer::kFailed;
    }
  }
  bool ApApplySettings() override {
    // The call is recorded first, then passed to the real protection control.
    RecordingLinks::ApApplySettings();
    core_.Ap().ApplySettings();
    return true;
  }

  bool granted = true;

 private:
  apsvc::ApServiceCore& core_;
  apsvc::SettingsStore store_{"C:\\Program"};
};

// Runs the page against a real service core whose library and engine only log or follow a script,
// so a click can be traced to the library calls it causes.
class ServiceEffectsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    core_.Start();
    ASSERT_EQ(core_.Ap().GetApStatus(), 1);
    // Starting the core logs calls of its own. Clearing them lets a test compare the log with just
    // what its apply caused.
    log_.clear();
    page_.EnsureLoaded();
    ASSERT_TRUE(page_.IsLoaded());
  }

  // Order matters here: the log comes before the library and engine that write to it, the core
  // after what it is given, and the links and page last.
  apsvc::testing::CallLog log_;
  apsvc::testing::RecordingLibrary library_{log_};
  apsvc::testing::ScriptedEngine engine_{log_};
  apsvc::HwXmlApSettings settings_;
  apsvc::testing::KeptSecurityCenter securityCenter_;
  apsvc::ApServiceCore core_{apsvc::ApServiceDeps{library_, engine_, settings_, securityCenter_, kProgramFolder, 77}};
  ServiceRoadLinks serviceLinks_{core_};
  CHWRealtimeSettingsPropPage page_{serviceLinks_, prompts_};
};

TEST_F(ServiceEffectsTest, SwitchingProtectionOffStopsIt) {
  Click(&page_, "1164");
  ASSERT_TRUE(page_.ApplyChanges());
  // The page saves the file, then asks for the settings to be applied; the core finds protection
  // off and makes this one call.
  EXPECT_THAT(log_, ::testing::ElementsAre("QDAPStop"));
  EXPECT_EQ(core_.Ap().GetApStatus(), 0);
}

TEST_F(ServiceEffectsTest, SwitchingProtectionOffWithoutTheAuthorityChangesNothing) {
  serviceLinks_.granted = false;
  const std::string before = ReadProgramFile("HwApConfig.xml");
  Click(&page_, "1164");
  EXPECT_FALSE(page_.ApplyChanges());
  EXPECT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), before);
  // A refused save ends the apply before the service is asked to do anything, so the log stays
  // empty and protection keeps running.
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(core_.Ap().GetApStatus(), 1);
}

TEST_F(ServiceEffectsTest, BlockReachesTheLibrarysMonitors) {
  Click(&page_, "1153");
  ASSERT_TRUE(page_.ApplyChanges());
  EXPECT_THAT(log_, Contains("QDAPSetMonitorAction 1001 3 2"));
  // 4 is the action sent for the shipped settings, so its absence shows that the old choice was
  // not sent along with the new 2.
  EXPECT_THAT(log_, Not(Contains("QDAPSetMonitorAction 1001 3 4")));
  EXPECT_THAT(serviceLinks_.calls, Contains("BadApplicationAction 2"));
}

}  // namespace
}  // namespace hwconsole
