// The Manual Scan and Scheduler pages over one HwScanConfig.xml document.
#include <functional>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include "console/settings/ManualScanSettingsPage.h"
#include "console/settings/SchedulerSettingsPage.h"
#include "console/settings/tests/SettingsFixture.h"

namespace hwconsole {
namespace {

// Both pages work on one shared document, so an edit made on either is part of what the other
// saves. The members are constructed before SetUp writes the files; loading waits for
// EnsureLoaded, which lets a test rewrite the file first.
class ScanPagesTest : public SettingsFixture {
 protected:
  // The file as saved, read by a fresh document.
  static std::unique_ptr<CHwScanSettingsFactory> Stored() {
    // The factory itself is returned, because some tests also change settings through it and call
    // Save to prepare the file. Each call reads the file again, so a result never shows a page's
    // unsaved edits.
    auto factory = std::make_unique<CHwScanSettingsFactory>();
    EXPECT_EQ(factory->Initailize(), 1);
    return factory;
  }

  // The document is declared before the pages that refer to it, so it is built first and destroyed
  // last.
  ScanConfigDocument document_{links_};
  CHWManualScanSettingsPropPage manual_{document_, prompts_};
  CHWSchedulerSettingsPropPage scheduler_{document_, links_, prompts_};
};

// These boxes follow the shown profile. 1118 is left out because it stays checked and disabled
// even for the custom profile.
const char* const kOptionIds[] = {"1119", "1120", "1121", "1117", "1123", "1124", "1122"};

TEST_F(ScanPagesTest, QuickAndFullShowFixedOptionsWhateverTheFileHolds) {
  // Quick stored with every option on, deep with every option off.
  std::string config = Shipped("HwScanConfig.xml");
  WriteProgramFile("HwScanConfig.xml", config);
  {
    auto stored = Stored();
    auto quick = stored->GetScanConfig(1);
    auto deep = stored->GetScanConfig(2);
    // Each setter is called through a member pointer with the opposite of what the page should
    // show: 1 for quick, which must appear unchecked, and 0 for deep, which must appear checked. A
    // page that displayed the stored values would fail.
    for (auto set : {&CHwScanSettings::SetSpywareEnabled, &CHwScanSettings::SetLowRiskProgramsEnabled,
                     &CHwScanSettings::SetArchivesEnabled}) {
      std::invoke(set, *quick, 1);
      std::invoke(set, *deep, 0);
    }
    stored->Save();
  }
  manual_.EnsureLoaded();
  ASSERT_TRUE(manual_.IsLoaded());
  struct Case {
    const char* radio;
    bool checked;
    bool enabled;
  };
  for (const Case& c : {Case{"1134", false, false}, Case{"1135", true, false}}) {
    Click(&manual_, c.radio);
    for (const char* id : kOptionIds) {
      QCheckBox* option = Control<QCheckBox>(&manual_, id);
      EXPECT_EQ(option->isChecked(), c.checked) << c.radio << " " << id;
      EXPECT_EQ(option->isEnabled(), c.enabled) << c.radio << " " << id;
    }
  }
  // Only the custom profile has editable options, and these do come from the file.
  Click(&manual_, "1133");
  EXPECT_TRUE(Control<QCheckBox>(&manual_, "1119")->isEnabled());
  EXPECT_FALSE(Control<QCheckBox>(&manual_, "1117")->isChecked());  // the custom profile's own value
  EXPECT_TRUE(Control<QCheckBox>(&manual_, "1118")->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(&manual_, "1118")->isEnabled());
  // Moving between the three radios changes which profile is shown, not the settings, so the page
  // must not count as changed.
  EXPECT_FALSE(manual_.IsChanged());
}

TEST_F(ScanPagesTest, PriorityActionAndOptionsGoToTheirProfiles) {
  manual_.EnsureLoaded();
  Click(&manual_, "1134");  // quick shown
  Click(&manual_, "1138");  // High
  QComboBox* action = Control<QComboBox>(&manual_, "1114");
  action->setCurrentIndex(0);
  // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
  // the test emits it by hand.
  emit action->activated(0);
  // The shown profile changes between edits, so each edit has to land in the profile that was on
  // show when it was made: 1 for quick, 0 for custom.
  Click(&manual_, "1133");  // custom shown
  Click(&manual_, "1117");  // low risk programs on
  ASSERT_TRUE(manual_.IsChanged());
  ASSERT_TRUE(manual_.ApplyChanges());
  EXPECT_FALSE(manual_.IsChanged());

  auto stored = Stored();
  EXPECT_EQ(stored->GetScanConfig(1)->Priority(), 2);
  EXPECT_EQ(stored->GetScanConfig(1)->Action(), 0);
  // These are cross-checks: the custom priority stays at 1 although quick went to 2, and quick
  // keeps low risk programs at 0 although custom turned them on.
  EXPECT_EQ(stored->GetScanConfig(0)->Priority(), 1);
  EXPECT_EQ(stored->GetScanConfig(0)->LowRiskProgramsEnabled(), 1);
  EXPECT_EQ(stored->GetScanConfig(1)->LowRiskProgramsEnabled(), 0);
  // Saving the manual scan settings makes no service call. The write itself is recorded in saves,
  // not in calls.
  EXPECT_TRUE(links_.calls.empty());

  // A new page on the saved file shows High for the quick scan.
  ScanConfigDocument again(links_);
  CHWManualScanSettingsPropPage reopened(again, prompts_);
  reopened.EnsureLoaded();
  Click(&reopened, "1134");
  EXPECT_TRUE(Control<QRadioButton>(&reopened, "1138")->isChecked());
}

TEST_F(ScanPagesTest, OutOfRangeStoredValuesSelectNothingAndAreNotRewritten) {
  {
    auto stored = Stored();
    // 7 and -1 match no entry in the list and no priority button.
    stored->GetScanConfig(0)->SetAction(7);
    stored->GetScanConfig(0)->SetPriority(-1);
    stored->Save();
  }
  const std::string before = ReadProgramFile("HwScanConfig.xml");
  manual_.EnsureLoaded();
  // In a combo box, index -1 means that nothing is selected. Picking a default instead would hide
  // the stored value and could lead to it being replaced.
  EXPECT_EQ(Control<QComboBox>(&manual_, "1114")->currentIndex(), -1);
  for (const char* id : {"1136", "1137", "1138"}) EXPECT_FALSE(Control<QRadioButton>(&manual_, id)->isChecked());
  // Nothing was changed by the user, so apply succeeds without writing and both odd values survive
  // byte for byte.
  EXPECT_TRUE(manual_.ApplyChanges());
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), before);
}

TEST_F(ScanPagesTest, ExtensionListRefusesDuplicatesAndStoresUpperCase) {
  manual_.EnsureLoaded();
  Click(&manual_, "1125");
  EXPECT_TRUE(Control<QPushButton>(&manual_, "1132")->isEnabled());
  WhenModal([](QWidget* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>("1145");
    // "exe" is added, the empty text raises the first message, and "Exe" raises the second because
    // case is ignored. The field is emptied each time, even when the entry is refused.
    for (const char* typed : {"exe", "", "Exe"}) {
      edit->setText(typed);
      dialog->findChild<QPushButton*>("1140")->click();
      EXPECT_TRUE(edit->text().isEmpty());
    }
    // Enter in the field adds as Add does; the dialog stays open.
    edit->setFocus();
    edit->setText("log");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(edit->text().isEmpty());
    dialog->findChild<QPushButton*>("1147")->click();
  });
  Click(&manual_, "1132");
  EXPECT_EQ(prompts_.messages, (std::vector<std::string>{"Please Type the Extension", "Item already Exist"}));
  ASSERT_TRUE(manual_.ApplyChanges());
  auto exclusions = Stored()->GetScanConfig(0)->GetScanExclusions();
  // The list holds only what was accepted, in the order typed and in upper case: "exe" became EXE
  // and "log" became LOG.
  EXPECT_EQ(exclusions->ExcludedExtensions(), (std::vector<std::string>{"EXE", "LOG"}));
  EXPECT_EQ(exclusions->IsExtensionsExcluded(), 1);
}

TEST_F(ScanPagesTest, FolderListOkKeepsItsItemsAndTheBoxOnlySwitchesThem) {
  {
    auto stored = Stored();
    auto exclusions = stored->GetScanConfig(0)->GetScanExclusions();
    exclusions->SetFoldersExcluded(1);
    exclusions->AddExludeFolder("C:\\Keep");
    exclusions->AddExludeFolder("C:\\Also");
    stored->Save();
  }
  manual_.EnsureLoaded();
  // The user sees and chooses host paths; the settings keep drive paths.
  prompts_.folders = {std::nullopt, HostPath("C:\\New"), std::string("/no-drive-holds-this")};
  // Each click on 1140 uses up one scripted answer in order. The count goes from 2 to 2 for the
  // cancelled chooser, to 3 for C:\New, and stays at 3 for the path that belongs to no drive.
  WhenModal([this](QWidget* dialog) {
    auto* list = dialog->findChild<QListWidget*>("1141");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().toStdString(), HostPath("C:\\Keep"));
    dialog->findChild<QPushButton*>("1140")->click();  // cancelled chooser: nothing added
    dialog->findChild<QPushButton*>("1140")->click();
    dialog->findChild<QPushButton*>("1140")->click();  // on no drive: refused
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(2)->text().toStdString(), HostPath("C:\\New"));
    dialog->findChild<QPushButton*>("1147")->click();
  });
  Click(&manual_, "1129");
  // Clearing the box stores the flag as 0 but keeps the list, so the three folders return if it is
  // switched on again.
  Click(&manual_, "1127");  // folders off
  EXPECT_FALSE(Control<QPushButton>(&manual_, "1129")->isEnabled());
  ASSERT_TRUE(manual_.ApplyChanges());
  auto exclusions = Stored()->GetScanConfig(0)->GetScanExclusions();
  EXPECT_EQ(exclusions->IsFoldersExcluded(), 0);
  // The folder was chosen as a host path and must be stored as the drive path C:\New, after the
  // two that were there.
  EXPECT_EQ(exclusions->ExcludedFolders(), (std::vector<std::string>{"C:\\Keep", "C:\\Also", "C:\\New"}));
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{"/no-drive-holds-this lies on no drive of the machine."});
}

TEST_F(ScanPagesTest, ScheduleStoresTimeTypeAndDaysAndTellsTheService) {
  scheduler_.EnsureLoaded();
  ASSERT_TRUE(scheduler_.IsLoaded());
  // The day boxes and the time field are disabled until 1281 turns the schedule on, so that click
  // has to come first.
  EXPECT_FALSE(Control<QCheckBox>(&scheduler_, "1275")->isEnabled());  // schedule shipped off
  Click(&scheduler_, "1281");
  EXPECT_TRUE(Control<QTimeEdit>(&scheduler_, "1280")->isEnabled());
  Click(&scheduler_, "1275");  // Sunday on
  Control<QTimeEdit>(&scheduler_, "1280")->setTime(QTime(9, 5));
  Click(&scheduler_, "1135");  // Full
  ASSERT_TRUE(scheduler_.ApplyChanges());
  auto schedule = Stored()->GetScanSchedule();
  // Hour and minute are stored without leading zeros, so 09:05 becomes "9:5".
  EXPECT_EQ(schedule->StartTime(), "9:5");
  EXPECT_EQ(schedule->ScanType(), 2);
  EXPECT_EQ(schedule->ScheduleScanName(), "Full");
  EXPECT_EQ(schedule->SunEnabled(), 1);
  EXPECT_EQ(schedule->Enabled(), 1);
  EXPECT_EQ(links_.calls, (std::vector<std::string>{"EnableScheduler", "ScheduleSaved"}));

  // The first apply's calls are dropped so that the exact comparison below covers the second apply
  // alone.
  links_.calls.clear();
  // A second click on the same box turns the schedule off again, and apply must now send
  // DisableScheduler instead.
  Click(&scheduler_, "1281");
  ASSERT_TRUE(scheduler_.ApplyChanges());
  EXPECT_EQ(links_.calls, (std::vector<std::string>{"DisableScheduler", "ScheduleSaved"}));
  EXPECT_EQ(Stored()->GetScanSchedule()->Enabled(), 0);
}

TEST_F(ScanPagesTest, BothPagesChangedKeepBothChanges) {
  manual_.EnsureLoaded();
  scheduler_.EnsureLoaded();
  Click(&manual_, "1136");     // custom: Low
  Click(&scheduler_, "1281");  // schedule on
  Click(&scheduler_, "1270");  // Monday off
  Control<QTimeEdit>(&scheduler_, "1280")->setTime(QTime(23, 59));
  // The pages are applied one after the other. Had each kept its own copy loaded at the start, the
  // second save would put back the old priority; sharing one document prevents that.
  ASSERT_TRUE(manual_.ApplyChanges());
  ASSERT_TRUE(scheduler_.ApplyChanges());
  auto stored = Stored();
  EXPECT_EQ(stored->GetScanConfig(0)->Priority(), 0);
  EXPECT_EQ(stored->GetScanSchedule()->MonEnabled(), 0);
  EXPECT_EQ(stored->GetScanSchedule()->StartTime(), "23:59");
  EXPECT_EQ(stored->GetScanSchedule()->Enabled(), 1);
}

TEST_F(ScanPagesTest, AFileThatDoesNotLoadDisablesBothPagesAndIsNeverWritten) {
  // The text breaks off inside a tag, so it cannot be parsed as XML.
  WriteProgramFile("HwScanConfig.xml", "<Scan-Config><ScanSetting");
  manual_.EnsureLoaded();
  scheduler_.EnsureLoaded();
  EXPECT_FALSE(manual_.IsLoaded());
  EXPECT_FALSE(manual_.isEnabled());
  EXPECT_FALSE(scheduler_.isEnabled());
  // Each page reports the failed load for itself, hence two messages.
  EXPECT_EQ(prompts_.messages.size(), 2u);
  // A page that did not load has nothing to save, so apply returns true and leaves the broken file
  // exactly as it was.
  EXPECT_TRUE(manual_.ApplyChanges());
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), "<Scan-Config><ScanSetting");
}

}  // namespace
}  // namespace hwconsole
