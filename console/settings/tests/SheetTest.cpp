// The Advanced Options sheet through the console's seam: password gate, one sheet at a
// time, and what OK, Apply and Cancel write and whom they tell.
#include <sys/stat.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <functional>
#include <map>

#include "console/Console.h"
#include "console/settings/tests/SettingsFixture.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"

namespace hwconsole {
namespace {

using testing::FakeServiceLinks;
using testing::RecordingTray;

const char* const kFiles[] = {"HwApConfig.xml", "HwScanConfig.xml", "HwUpdateConfig.xml", "HwLogRotation.xml",
                              "HwMisc.xml"};

class SheetTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    InstallSettingsSeams(seams_);
    console_ = std::make_unique<Console>(links_, tray_, prompts_, seams_);
  }

  int OpenSheet() { return console_->Seams().settingsSheet(*console_, nullptr); }
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const char* name : kFiles) files[name] = ReadProgramFile(name);
    return files;
  }
  void SetPassword(const char* text) {
    std::string misc = ReadProgramFile("HwMisc.xml");
    const size_t qd = misc.find("<HwQd");
    misc.replace(qd, misc.find("/>", qd) + 2 - qd, std::string("<HwQd enabled=\"true\" text=\"") + text + "\"/>");
    WriteProgramFile("HwMisc.xml", misc);
  }

  FakeServiceLinks links_;
  RecordingTray tray_;
  testing::ScriptedPrompts prompts_;
  ConsoleSeams seams_;
  std::unique_ptr<Console> console_;
};

void ShowTab(QDialog& sheet, int index) { sheet.findChild<QTabWidget*>()->setCurrentIndex(index); }
void ClickIn(QWidget& window, const char* id) { window.findChild<QAbstractButton*>(id)->click(); }

enum class Before { kNothing, kPassword, kScheduleOn };

// One case: what is set up, how the user works the dialogs (password prompt, sheet and
// those opened from it, in turn), which files change and which calls reach the services.
struct SheetCase {
  const char* name;
  Before before;
  std::vector<std::function<void(QDialog&)>> scripts;
  std::vector<const char*> dialogs;  // objectNames of the modal dialogs run, in order
  std::vector<const char*> changed;  // files that differ afterwards
  QStringList calls;
};

class SheetCasesTest : public SheetTest, public ::testing::WithParamInterface<SheetCase> {};

TEST_P(SheetCasesTest, WritesAndTellsOnlyWhatChanged) {
  const SheetCase& c = GetParam();
  if (c.before == Before::kPassword) SetPassword("Pw");
  if (c.before == Before::kScheduleOn) {
    std::string config = ReadProgramFile("HwScanConfig.xml");
    config.replace(config.find("enabled=\"false\" />", config.find("<ScanSchedule ")), 18, "enabled=\"true\" />");
    WriteProgramFile("HwScanConfig.xml", config);
  }
  const auto before = Files();
  for (const auto& script : c.scripts) prompts_.dialogScripts.push_back(script);
  OpenSheet();
  QStringList dialogs;
  for (const char* name : c.dialogs) dialogs << name;
  EXPECT_EQ(prompts_.dialogs, dialogs);
  const auto after = Files();
  for (const char* name : kFiles) {
    const bool changed = std::find_if(c.changed.begin(), c.changed.end(),
                                      [&](const char* n) { return std::string(n) == name; }) != c.changed.end();
    EXPECT_EQ(after.at(name) != before.at(name), changed) << name;
  }
  EXPECT_EQ(links_.Calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Sheet, SheetCasesTest,
    ::testing::Values(
        SheetCase{
            "PasswordOffOpensAtOnce", Before::kNothing, {[](QDialog& sheet) { ClickIn(sheet, "1"); }}, {"105"}, {}, {}},
        SheetCase{"PasswordOnAsksFirst",
                  Before::kPassword,
                  {[](QDialog& prompt) {
                     prompt.findChild<QLineEdit*>("1256")->setText("pW");
                     ClickIn(prompt, "1");
                   },
                   [](QDialog& sheet) { ClickIn(sheet, "2"); }},
                  {"180", "105"},
                  {},
                  {}},
        SheetCase{"PasswordCancelOpensNothing",
                  Before::kPassword,
                  {[](QDialog& prompt) { ClickIn(prompt, "2"); }},
                  {"180"},
                  {},
                  {}},
        SheetCase{"CancelAfterEditingExclusionListsKeepsEveryFile",
                  Before::kNothing,
                  {[](QDialog& sheet) {
                     QWidget& realtime = *sheet.findChild<QWidget*>("123");
                     ClickIn(realtime, "1125");  // extension exclusions on
                     ClickIn(realtime, "1162");
                     ShowTab(sheet, 1);
                     ClickIn(*sheet.findChild<QWidget*>("124"), "1125");
                     ClickIn(*sheet.findChild<QWidget*>("124"), "1132");
                     ClickIn(sheet, "2");
                   },
                   [](QDialog& list) {
                     list.findChild<QLineEdit*>("1145")->setText("tmp");
                     ClickIn(list, "1140");
                     ClickIn(list, "1147");
                   },
                   [](QDialog& list) {
                     list.findChild<QLineEdit*>("1145")->setText("log");
                     ClickIn(list, "1140");
                     ClickIn(list, "1147");
                   }},
                  {"105", "144", "144"},
                  {},
                  {}},
        SheetCase{"UpdateOpenedAndOkUnchangedWritesNothing",
                  Before::kNothing,
                  {[](QDialog& sheet) {
                    ShowTab(sheet, 2);
                    ClickIn(sheet, "1");
                  }},
                  {"105"},
                  {},
                  {}},
        SheetCase{"OnlyManualScanChangedCallsNoService",
                  Before::kNothing,
                  {[](QDialog& sheet) {
                    ShowTab(sheet, 1);
                    ClickIn(*sheet.findChild<QWidget*>("124"), "1138");
                    ClickIn(sheet, "1");
                  }},
                  {"105"},
                  {"HwScanConfig.xml"},
                  {}},
        SheetCase{"SchedulerSwitchedOffCallsDisableOnce",
                  Before::kScheduleOn,
                  {[](QDialog& sheet) {
                    ShowTab(sheet, 3);
                    ClickIn(*sheet.findChild<QWidget*>("132"), "1281");
                    ClickIn(sheet, "12321");
                    ClickIn(sheet, "1");
                  }},
                  {"105"},
                  {"HwScanConfig.xml"},
                  {"DisableScheduler"}},
        SheetCase{"ADialogSaveSurvivesTheSheetsCancel",
                  Before::kNothing,
                  {[](QDialog& sheet) {
                     ShowTab(sheet, 4);
                     ClickIn(sheet, "1297");
                     EXPECT_TRUE(sheet.findChild<QPushButton*>("12321")->isEnabled());
                     ClickIn(sheet, "2");
                   },
                   [](QDialog& remote) {
                     remote.findChild<QLineEdit*>("1295")->setText("mgmt.lan");
                     ClickIn(remote, "1147");
                   }},
                  {"105", "128"},
                  {"HwMisc.xml"},
                  {}}),
    [](const ::testing::TestParamInfo<SheetCase>& c) { return std::string(c.param.name); });

TEST_F(SheetTest, ASecondRequestWhileOpenIsIgnored) {
  int nested = -1;
  prompts_.dialogScripts.push_back([&](QDialog& sheet) {
    nested = OpenSheet();
    ClickIn(sheet, "2");
  });
  OpenSheet();
  EXPECT_EQ(nested, kIdCancel);
  EXPECT_EQ(prompts_.dialogs, QStringList{"105"});
  // Closed, it opens again.
  prompts_.dialogScripts.push_back([](QDialog& sheet) { ClickIn(sheet, "2"); });
  OpenSheet();
  EXPECT_EQ(prompts_.dialogs.size(), 2);
}

TEST_F(SheetTest, APageNeverShownCannotBeEditedNorSaves) {
  prompts_.dialogScripts.push_back([](QDialog& sheet) {
    QWidget& manual = *sheet.findChild<QWidget*>("124");
    EXPECT_FALSE(manual.isEnabled());
    ClickIn(manual, "1125");  // a hidden tab's box does nothing
    ClickIn(sheet, "1");
  });
  const std::string before = ReadProgramFile("HwScanConfig.xml");
  OpenSheet();
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), before);
}

TEST_F(SheetTest, UnknownProgramsSettingsRunsTheMonitorDialog) {
  prompts_.dialogScripts.push_back([](QDialog& sheet) {
    ClickIn(*sheet.findChild<QWidget*>("123"), "1173");
    ClickIn(sheet, "2");
  });
  prompts_.dialogScripts.push_back([](QDialog& unknown) {
    ClickIn(unknown, "1177");
    ClickIn(unknown, "1178");
    ClickIn(unknown, "2");
  });
  OpenSheet();
  EXPECT_EQ(prompts_.dialogs, (QStringList{"105", "149", "150"}));
}

TEST_F(SheetTest, BothScanPagesChangedKeepBothChanges) {
  prompts_.dialogScripts.push_back([](QDialog& sheet) {
    ShowTab(sheet, 1);
    ClickIn(*sheet.findChild<QWidget*>("124"), "1136");  // custom: Low
    ShowTab(sheet, 3);
    ClickIn(*sheet.findChild<QWidget*>("132"), "1281");  // schedule on
    ClickIn(sheet, "1");
  });
  OpenSheet();
  const std::string config = ReadProgramFile("HwScanConfig.xml");
  EXPECT_NE(config.find("scanType=\"0\" priority=\"0\""), std::string::npos) << config;
  EXPECT_NE(config.find("enabled=\"true\"/>"), std::string::npos) << config;
  EXPECT_EQ(links_.Calls(), QStringList{"EnableScheduler"});
}

TEST_F(SheetTest, AReadOnlyFileKeepsApplyEnabledAndTheSheetOpen) {
  const std::string host = HostPath(std::string(kProgramFolder) + "\\HwApConfig.xml");
  ASSERT_EQ(::chmod(host.c_str(), 0444), 0);
  prompts_.dialogScripts.push_back([&](QDialog& sheet) {
    ClickIn(*sheet.findChild<QWidget*>("123"), "1153");  // Block
    ClickIn(sheet, "12321");
    EXPECT_TRUE(sheet.findChild<QPushButton*>("12321")->isEnabled());
    ClickIn(sheet, "1");  // OK fails the same way: the sheet stays
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_EQ(::chmod(host.c_str(), 0644), 0);
    ClickIn(sheet, "1");
    EXPECT_FALSE(sheet.isVisible());
  });
  EXPECT_EQ(OpenSheet(), kIdOk);
  EXPECT_EQ(prompts_.BoxTexts().size(), 2);
  EXPECT_NE(ReadProgramFile("HwApConfig.xml").find("KnownBadApplicationAction=\"2\""), std::string::npos);
  EXPECT_EQ(links_.Calls(), QStringList{"ApplySettings"});
  EXPECT_EQ(console_->Ap().badApplicationAction, 2);
}

}  // namespace
}  // namespace hwconsole
