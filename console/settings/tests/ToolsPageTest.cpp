// The System Recovery/Security page: recovery options stored and run on the machine's
// registry, security options switched through the scan service.
#include <map>

#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "console/settings/ToolsPage.h"
#include "console/settings/tests/SettingsFixture.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace hwconsole {
namespace {

constexpr const char* kSystemPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

bool HasValue(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  if (platform::RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  BYTE data[8];
  DWORD size = sizeof data;
  const bool found = platform::RegQueryValueEx(key, name, &type, data, &size) == ERROR_SUCCESS;
  platform::RegCloseKey(key);
  return found;
}

class ToolsPageTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    page_ = std::make_unique<CHWToolsPropPage>(links_, prompts_);
    page_->show();
    recovery_ = page_->findChild<QWidget*>("181");
  }
  int Row(const char* name) const {
    auto* list = Control<QListWidget>(recovery_, "1332");
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text() == name) return i;
    return -1;
  }
  void Check(const char* name, bool checked) const {
    Control<QListWidget>(recovery_, "1332")->item(Row(name))->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }

  std::unique_ptr<CHWToolsPropPage> page_;
  QWidget* recovery_ = nullptr;
};

TEST_F(ToolsPageTest, RecoveryNowRunsOnlyWhatIsStoredEnabled) {
  ASSERT_EQ(Control<QListWidget>(recovery_, "1332")->count(), 17);
  EXPECT_FALSE(Control<QPushButton>(recovery_, "1233")->isEnabled());
  Check("Enable Display Settings", true);  // not applied
  Click(recovery_, "1353");
  EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, kSystemPolicies, "NoDispCpl"));
  // Nothing stored ticked: nothing recovered, and the user is told so.
  EXPECT_EQ(prompts_.messages,
            std::vector<std::string>{"Nothing was recovered: no recovery option is ticked and applied."});

  Control<QListWidget>(recovery_, "1332")->setCurrentRow(Row("Enable Display Settings"));
  EXPECT_TRUE(Control<QPushButton>(recovery_, "1233")->isEnabled());
  Click(recovery_, "1233");
  EXPECT_FALSE(Control<QPushButton>(recovery_, "1233")->isEnabled());
  EXPECT_NE(ReadProgramFile("HwTools.xml").find("id=\"1010\" name=\"Enable Display Settings\" enabled=\"true\""),
            std::string::npos);
  Click(recovery_, "1353");
  EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, kSystemPolicies, "NoDispCpl"));
  EXPECT_EQ(prompts_.messages.back(), "System settings have been recovered");
  EXPECT_EQ(prompts_.gates, 3);

  // A page opened later shows the stored marks.
  CHWToolsPropPage reopened(links_, prompts_);
  reopened.show();
  auto* list = Control<QListWidget>(reopened.findChild<QWidget*>("181"), "1332");
  EXPECT_EQ(list->item(Row("Enable Display Settings"))->checkState(), Qt::Checked);
  EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
}

TEST_F(ToolsPageTest, CheckAllIsStoredOnlyPastTheGate) {
  Click(recovery_, "1079");
  prompts_.gateAnswer = false;
  Click(recovery_, "1233");
  Click(recovery_, "1353");
  EXPECT_EQ(ReadProgramFile("HwTools.xml"), Shipped("HwTools.xml"));
  EXPECT_TRUE(prompts_.messages.empty());
  prompts_.gateAnswer = true;
  Click(recovery_, "1233");
  const std::string tools = ReadProgramFile("HwTools.xml");
  EXPECT_EQ(tools.find("enabled=\"false\""), std::string::npos);
}

TEST_F(ToolsPageTest, SecurityRowsShowWhatTheServiceAnswers) {
  std::map<long, long> state{{2001, 1}, {2002, 0}, {2003, 0}, {2004, 0}, {2005, 1}};
  links_.getStatus = [&](long id) -> std::optional<long> {
    if (!state.count(id)) return 0;  // the service answers 0 for an id it does not know
    return state[id];
  };
  // The service keeps only what it knows; 2003 stays off whatever is asked.
  links_.setStatus = [&](long id, long status) {
    if (id != 2003 && state.count(id)) state[id] = status == 1 ? 1 : 0;
    return true;
  };
  page_->findChild<QTabWidget*>()->setCurrentIndex(1);
  QWidget* security = page_->findChild<QWidget*>("182");
  auto* list = Control<QTreeWidget>(security, "1338");
  ASSERT_EQ(list->topLevelItemCount(), 5);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "Enabled");
  EXPECT_EQ(list->topLevelItem(1)->text(1), "Disabled");

  Click(security, "1233");  // nothing selected: the gate, then nothing
  EXPECT_EQ(prompts_.gates, 1);

  struct Case {
    int row;
    const char* button;
    const char* shown;
  };
  for (const Case& c : {Case{1, "1233", "Enabled"}, Case{0, "1234", "Disabled"}, Case{2, "1233", "Disabled"}}) {
    list->setCurrentItem(list->topLevelItem(c.row));
    Click(security, c.button);
    EXPECT_EQ(list->topLevelItem(c.row)->text(1), c.shown) << c.row;
  }
  EXPECT_EQ(prompts_.gates, 4);
}

}  // namespace
}  // namespace hwconsole
