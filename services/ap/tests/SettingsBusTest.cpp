// SaveSettings on the protection service over a private bus, called with busctl as a
// member of the group (uid 1, by the test's own group table) and as root: the member's
// weakening change is refused without the authority (the file byte for byte as it was,
// one line naming the caller) and saved with it; malformed content is refused by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/debug_output.h"
#include "platform/testkit/PlatformHooks.h"
#include "services/ap/ApService.h"
#include "services/ap/tests/ApTestKit.h"
#include "services/frame/testkit/ServiceBus.h"
#include "services/update/tests/UpdateTestKit.h"
#include "xml/tests/HwXmlFixture.h"

namespace apsvc {
namespace {

using svcframe::testing::ChildProcess;
using svcframe::testing::ServiceBus;

constexpr uid_t kMember = 1;  // daemon: every Debian system has it
// Needs no entry in the machine's group database: the test's directory maps the name to it, and
// setpriv is given the number.
constexpr gid_t kGroup = 4201;
constexpr const char* kGroupName = "harrowind-settings-test";

// Grants by action name alone, whoever asks. The set starts empty, so everything is refused until
// a test fills it.
class GrantedActions final : public svcframe::IAuthority {
 public:
  std::set<std::string> granted;
  bool Grants(const std::string&, std::string_view action, bool) override {
    return granted.count(std::string(action)) != 0;
  }
};

class SettingsBusTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    // Skipping returns before the base SetUp has run and leaves bus_ null. TearDown relies on that
    // to leave the base TearDown out as well.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the member's client runs as another user";
    HwXmlFixture::SetUp();
    InstallDefaults();
    ::chmod(HostPath("C:\\Program\\HwApConfig.xml").c_str(), 0644);
    bus_ = std::make_unique<ServiceBus>(kApServiceBusName);
    ASSERT_TRUE(bus_->Running());
    // Set before the service is built and calls are served. The directory knows one name and one
    // member: uid 1 gets the groups 1 and 4201, any other uid gets none, so root's success in
    // these tests does not come from the group.
    bus_->Context().policy = svcframe::CallerPolicy(
        0, kGroupName,
        svcframe::GroupDirectory{
            [](const std::string& name) { return name == kGroupName ? std::optional<gid_t>(kGroup) : std::nullopt; },
            [](uid_t uid) {
              return uid == kMember ? std::vector<gid_t>{uid, kGroup} : std::vector<gid_t>{};
            }});
    // A plain pointer to a fixture member, which is declared before bus_ and so outlives it.
    bus_->Context().authority = &authority_;
    service_ = std::make_unique<ApService>(
        bus_->Context(), ApServiceDeps{library_, engine_, settings_, securityCenter_, "C:\\Program", 4242}, updates_);
    bus_->Serve();
  }
  void TearDown() override {
    if (bus_ == nullptr) return;
    bus_->Quit();
    if (service_ != nullptr) service_->Stop();
    service_.reset();
    bus_.reset();
    HwXmlFixture::TearDown();
  }
  // busctl's output lines (and its error), as the given user.
  std::vector<std::string> SaveSettings(uid_t uid, const std::string& name, const std::string& content) {
    std::vector<std::string> command;
    // Root runs busctl directly; another uid goes through setpriv, which changes user before
    // busctl connects, so the bus sees the member as the caller.
    if (uid != 0) {
      // The primary group takes the uid's number and the test group is the only supplementary one.
      // The "--" ends setpriv's own options.
      command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                 "--groups=" + std::to_string(kGroup), "--"};
    }
    // The signature "say" is a string and a byte array, and busctl wants the array's length ahead
    // of its elements: the content "<Hw" becomes 3 60 72 119.
    command.insert(command.end(),
                   {"/usr/bin/busctl", "--address=" + bus_->Address(), "call", kApServiceBusName, kSettingsPath,
                    "org.harrowind.IHwSettings", "SaveSettings", "say", name, std::to_string(content.size())});
    // Unsigned, because a byte above 127 could otherwise come out negative: 0xC3 must be passed as
    // 195, not -61.
    for (unsigned char c : content) command.push_back(std::to_string(c));
    ChildProcess client(command);
    EXPECT_TRUE(client.ReadToEnd()) << ::testing::PrintToString(client.Output());
    // A non-zero exit is allowed, since refused calls are expected here; callers judge the outcome
    // by the output lines.
    EXPECT_NE(client.Wait(), -1);
    return client.Output();
  }
  // The shipped file with protection off. Searching as far as "Exclude" picks the root's flag and
  // not a monitor's, and the 14 characters replaced are exactly Enabled="true". If the text is
  // absent, replace throws instead of returning an unedited file.
  std::string Off() const {
    std::string text = ReadProgramFile("HwApConfig.xml");
    return text.replace(text.find("Enabled=\"true\" Exclude"), 14, "Enabled=\"false\"");
  }

  testing::CallLog log_;
  testing::RecordingLibrary library_{log_};
  testing::ScriptedEngine engine_{log_};
  testing::TableSettings settings_;
  testing::KeptSecurityCenter securityCenter_;
  updsvc::testing::ScriptedHost updates_;
  GrantedActions authority_;
  std::unique_ptr<ServiceBus> bus_;
  std::unique_ptr<ApService> service_;
};

TEST_F(SettingsBusTest, AMembersWeakeningChangeIsRefusedWithoutTheAuthorityAndSavedWithIt) {
  const std::string before = ReadProgramFile("HwApConfig.xml"), off = Off();
  // Captures around the refused call alone, so the line looked for below can only come from it.
  platform::StartDebugOutputCapture();
  std::vector<std::string> out = SaveSettings(kMember, "HwApConfig.xml", off);
  const std::vector<std::string> lines = platform::StopDebugOutputCapture();
  EXPECT_THAT(out, ::testing::Contains(::testing::HasSubstr("Access denied")));
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), before);
  // AllOf inside Contains asks for one line that has all four parts, not four parts spread over
  // several lines.
  EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(::testing::HasSubstr("Refused SaveSettings"),
                                                          ::testing::HasSubstr("uid 1"), ::testing::HasSubstr("pid "),
                                                          ::testing::HasSubstr("ApConfig@Enabled"))));

  // The same member sends the same content again; the granted action is the only difference.
  authority_.granted = {"org.harrowind.change-protection"};
  out = SaveSettings(kMember, "HwApConfig.xml", off);
  // A successful call has no result to print, so any line here would be an error.
  EXPECT_TRUE(out.empty()) << ::testing::PrintToString(out);
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), off);
  struct stat st {};
  ASSERT_EQ(::stat(HostPath("C:\\Program\\HwApConfig.xml").c_str(), &st), 0);
  // Saving for a member must not hand over the file: it stays root's, with the mode given in
  // SetUp. The mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(SettingsBusTest, RootSavesAndContentThatDoesNotLoadIsRefusedByName) {
  const std::string off = Off();
  // No action is granted in this test, so root's change is saved without the authority's consent.
  EXPECT_TRUE(SaveSettings(0, "HwApConfig.xml", off).empty());
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), off);
  const std::string before = off;
  // One text is not well-formed; the other is, but has the wrong root element. Both must leave the
  // file as the first save left it.
  for (const char* content : {"<ApConfig", "<HwTools/>"}) {
    SCOPED_TRACE(content);
    const std::vector<std::string> out = SaveSettings(0, "HwApConfig.xml", content);
    EXPECT_THAT(out, ::testing::Contains(::testing::HasSubstr("does not load as HwApConfig.xml")));
    EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), before);
  }
  // The content is the one just accepted, so the refusal can only be about the name.
  EXPECT_THAT(SaveSettings(0, "/etc/passwd", before), ::testing::Contains(::testing::HasSubstr("not a settings file")));
}

}  // namespace
}  // namespace apsvc
