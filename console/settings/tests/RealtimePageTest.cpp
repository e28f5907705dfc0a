// The Realtime Protection page and its dialogs over HwApConfig.xml.
#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include "console/settings/RealtimeSettingsPage.h"
#include "console/settings/tests/SettingsFixture.h"

namespace hwconsole {
namespace {

// Tests drive the page through its widgets by id, apply, and then read HwApConfig.xml back through
// a new factory. The assertions therefore see what was written to the file, not what the page
// still holds in memory. The inherited set-up writes the shipped files anew for each test, so the
// starting values are the shipped ones.
class RealtimePageTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    // The base set-up must run first because it writes the file that EnsureLoaded reads. The page
    // sits behind a pointer so that a test which alters the file can replace it with one that
    // loads the new content.
    page_ = std::make_unique<CHWRealtimeSettingsPropPage>(links_, prompts_);
    page_->EnsureLoaded();
    ASSERT_TRUE(page_->IsLoaded());
  }

  // The caller supplies the factory and keeps it in scope while it uses the settings. EXPECT is
  // used because a gtest ASSERT cannot appear in a function that returns a value.
  static std::unique_ptr<CHwApSettings> Stored(CHwApSettingsFactory& factory) {
    EXPECT_EQ(factory.Initialize(), 1);
    return factory.GetApSetting();
  }

  std::unique_ptr<CHWRealtimeSettingsPropPage> page_;
};

TEST_F(RealtimePageTest, SwitchingProtectionOffDisablesThePageAndStopsTheService) {
  // These controls start enabled and must all follow the protection switch. 1125 is among them, so
  // the click below, which turns extension exclusions on, has to come before protection goes off.
  const char* const dependents[] = {"1171", "1152", "1153", "1155", "1156", "1127", "1128", "1125", "1173"};
  for (const char* id : dependents) EXPECT_TRUE(Control<QWidget>(page_.get(), id)->isEnabled()) << id;
  Click(page_.get(), "1125");  // extension exclusions on: their "..." follows
  EXPECT_TRUE(Control<QPushButton>(page_.get(), "1162")->isEnabled());

  // One click has to clear 1171 and disable the dependents, and also the "..." buttons, including
  // 1162, which had just become enabled through 1125.
  Click(page_.get(), "1164");
  EXPECT_FALSE(Control<QCheckBox>(page_.get(), "1171")->isChecked());
  for (const char* id : dependents) EXPECT_FALSE(Control<QWidget>(page_.get(), id)->isEnabled()) << id;
  for (const char* id : {"1165", "1129", "1131", "1162"})
    EXPECT_FALSE(Control<QWidget>(page_.get(), id)->isEnabled()) << id;

  ASSERT_TRUE(page_->ApplyChanges());
  CHwApSettingsFactory factory;
  auto stored = Stored(factory);
  EXPECT_EQ(stored->Enabled(), 0);
  // Switching protection off greys the exclusion box but does not clear it: the 1 set by the
  // earlier click is still saved beside Enabled 0.
  EXPECT_EQ(stored->GetScanExclusions()->IsExtensionsExcluded(), 1);
  // Comparing the whole vector fixes the order as well as the content: apply first, then the
  // action, then the saved notice. The action is still sent while protection is off, and the
  // notice ends in 0 here but in 1 when protection stays on.
  EXPECT_EQ(links_.calls, (std::vector<std::string>{"ApApplySettings", "BadApplicationAction 4", "ApSettingsSaved 0"}));
}

TEST_F(RealtimePageTest, BlockIsStoredInTheFileAndTheSink) {
  EXPECT_TRUE(Control<QRadioButton>(page_.get(), "1152")->isChecked());
  // The shipped choice is 1152, so this click is a real change. The value 2 must then turn up both
  // in the saved file and in the recorded link call.
  Click(page_.get(), "1153");
  ASSERT_TRUE(page_->ApplyChanges());
  CHwApSettingsFactory factory;
  EXPECT_EQ(Stored(factory)->BadApplicationAction(), 2);
  EXPECT_EQ(links_.calls, (std::vector<std::string>{"ApApplySettings", "BadApplicationAction 2", "ApSettingsSaved 1"}));
}

TEST_F(RealtimePageTest, TheMailBoxOnlyOffersApply) {
  // A spy records only signals emitted after it is attached, so it has to exist before the click.
  QSignalSpy wanted(page_.get(), &SettingsPage::ApplyWanted);
  const std::string before = ReadProgramFile("HwApConfig.xml");
  Click(page_.get(), "1171");
  EXPECT_EQ(wanted.count(), 1);
  // The box emits ApplyWanted without marking the page as changed. ApplyChanges then succeeds with
  // nothing to do: the file keeps its bytes and no link is called.
  EXPECT_FALSE(page_->IsChanged());
  EXPECT_TRUE(page_->ApplyChanges());
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), before);
  EXPECT_TRUE(links_.calls.empty());
}

TEST_F(RealtimePageTest, ExtensionDialogEditsTheDocumentAndTheFileOnlyAtApply) {
  const std::string before = ReadProgramFile("HwApConfig.xml");
  Click(page_.get(), "1155");  // scan by extensions: "..." enabled
  ASSERT_TRUE(Control<QPushButton>(page_.get(), "1165")->isEnabled());
  // The drive is registered before the click on 1165, because that click does not return until the
  // dialog closes.
  WhenModal([](QWidget* dialog) {
    QTreeWidget* tree = Control<QTreeWidget>(dialog, "1166");
    EXPECT_EQ(tree->topLevelItemCount(), 16);
    tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked);  // EXE off
    auto* edit = Control<QLineEdit>(dialog, "1168");
    // "doc" is added, "DOC" is refused as a duplicate because the comparison ignores case, and the
    // empty text asks for an extension. That gives one entry in the user's list and two messages
    // in this order.
    for (const char* typed : {"doc", "DOC", ""}) {
      edit->setText(typed);
      Click(dialog, "1140");
    }
    QListWidget* own = Control<QListWidget>(dialog, "1167");
    EXPECT_EQ(own->count(), 1);
    Click(dialog, "1");
  });
  Click(page_.get(), "1165");
  EXPECT_EQ(prompts_.messages, (std::vector<std::string>{"Extension already Exist", "Please Type the Extension"}));
  // Closing the dialog with its button 1 keeps the edits in the page's document only. The file has
  // to stay as it was until ApplyChanges.
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), before);

  ASSERT_TRUE(page_->ApplyChanges());
  CHwApSettingsFactory factory;
  auto extensions = Stored(factory)->GetExtensions();
  EXPECT_EQ(extensions->Enabled(), 1);
  const auto listed = extensions->GetExtensions();
  // The 16 shipped entries and the added one make 17. The assertion stops the test before front()
  // and back() are used on a list of the wrong size.
  ASSERT_EQ(listed.size(), 17u);
  EXPECT_EQ(listed.front()->Name(), "EXE");
  // An unchecked extension stays in the list with Enabled 0 instead of being removed, so it keeps
  // its first place. The added one goes to the end, in upper case and with source 2.
  EXPECT_EQ(listed.front()->Enabled(), 0);
  EXPECT_EQ(listed.back()->Name(), "DOC");
  EXPECT_EQ(listed.back()->Source(), 2);
  EXPECT_EQ(listed.back()->Enabled(), 1);
}

// A Delete removes the first entry of its name in the document; a tree check then edits
// the first entry of its name left there, never one removed since the dialog opened.
TEST_F(RealtimePageTest, ATreeCheckAfterADeleteEditsAnEntryStillThere) {
  struct Case {
    const char* what;
    bool ownFirst;                          // the file lists a user's EXE before the shipped one
    const char* add;                        // typed and added before the Delete
    std::vector<std::pair<int, int>> left;  // source and enabled of each EXE entry after
  };
  const std::string shipped = ReadProgramFile("HwApConfig.xml");
  // In the first case the file holds source 2, then source 1; Delete takes the 2 and the check
  // switches off the other, leaving {1, 0}. In the second, source 1 is shipped and the typed "exe"
  // is appended with source 2; Delete takes the shipped one, leaving {2, 0}.
  for (const Case& c :
       {Case{"own EXE listed first: it goes, the shipped one is switched off", true, "", {{1, 0}}},
        Case{"own EXE added last: the shipped one goes, the own one is switched off", false, "exe", {{2, 0}}}}) {
    SCOPED_TRACE(c.what);
    std::string file = shipped;
    if (c.ownFirst) {
      const std::size_t exe = file.find("<UserExtension Extension=\"EXE\"");
      // Inserting at npos would throw, so the search result is checked before it is used as a
      // position.
      ASSERT_NE(exe, std::string::npos);
      file.insert(exe, "<UserExtension Extension=\"exe\" Source=\"2\" Enabled=\"true\" />");
    }
    WriteProgramFile("HwApConfig.xml", file);
    // The page from SetUp has already loaded the shipped file, so each case needs a new page that
    // reads the file just written.
    page_ = std::make_unique<CHWRealtimeSettingsPropPage>(links_, prompts_);
    page_->EnsureLoaded();
    Click(page_.get(), "1155");
    WhenModal([&c](QWidget* dialog) {
      auto* edit = Control<QLineEdit>(dialog, "1168");
      edit->setText(c.add);
      // The first case adds nothing, and a click with an empty field would only raise the prompt
      // for an extension.
      if (*c.add != '\0') Click(dialog, "1140");
      QListWidget* own = Control<QListWidget>(dialog, "1167");
      ASSERT_EQ(own->count(), 1);
      own->setCurrentRow(0);
      Click(dialog, "1081");
      QTreeWidgetItem* item = Control<QTreeWidget>(dialog, "1166")->topLevelItem(0);
      // The tree row must still be there after the Delete, since the check that follows is matched
      // to a document entry by this name.
      ASSERT_EQ(item->text(0), "EXE");
      item->setCheckState(0, Qt::Unchecked);
      Click(dialog, "1");
    });
    Click(page_.get(), "1165");
    ASSERT_TRUE(page_->ApplyChanges());
    CHwApSettingsFactory factory;
    std::vector<std::pair<int, int>> exe;
    for (const auto& extension : Stored(factory)->GetExtensions()->GetExtensions())
      if (extension->Name() == "EXE" || extension->Name() == "exe")
        exe.emplace_back(extension->Source(), extension->Enabled());
    EXPECT_EQ(exe, c.left);
  }
}

TEST_F(RealtimePageTest, UnknownProgramsDialogShowsAndStoresTheChoices) {
  {
    // The inner scope saves the changed file and lets go of the factory before a new page reads
    // it.
    CHwApSettingsFactory factory;
    auto stored = Stored(factory);
    stored->SetUnknownApplicationAction(-1);
    factory.Save();
  }
  page_ = std::make_unique<CHWRealtimeSettingsPropPage>(links_, prompts_);  // on the changed file
  page_->EnsureLoaded();
  WhenModal([](QWidget* dialog) {
    // A stored -1 shows as 1177 checked, with the button 1178 enabled. Choosing 1176 further down
    // disables that button again.
    EXPECT_TRUE(Control<QRadioButton>(dialog, "1177")->isChecked());
    EXPECT_TRUE(Control<QPushButton>(dialog, "1178")->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(dialog, "1301")->isChecked());
    Click(dialog, "1178");
    Click(dialog, "1176");
    EXPECT_FALSE(Control<QPushButton>(dialog, "1178")->isEnabled());
    Click(dialog, "1301");
    Click(dialog, "1");
  });
  Click(page_.get(), "1173");
  ASSERT_TRUE(page_->ApplyChanges());
  CHwApSettingsFactory factory;
  auto stored = Stored(factory);
  // The choice of 1176 is stored as 6 and the cleared box 1301 as 0.
  EXPECT_EQ(stored->UnknownApplicationAction(), 6);
  EXPECT_EQ(stored->SuspiciousApplicationAction(), 0);
  // The button inside the dialog calls its link at once, so this call is recorded ahead of those
  // that ApplyChanges makes.
  EXPECT_EQ(links_.calls.front(), "RunMonitorConfiguration");
}

TEST_F(RealtimePageTest, AReadOnlyFileIsReportedAndTheChangesStay) {
  // chmod needs the host's own path, so the drive path is translated first.
  const std::string host = HostPath(std::string(kProgramFolder) + "\\HwApConfig.xml");
  ASSERT_EQ(::chmod(host.c_str(), 0444), 0);
  const std::string before = ReadProgramFile("HwApConfig.xml");
  Click(page_.get(), "1153");
  EXPECT_FALSE(page_->ApplyChanges());
  // A failed save must leave the page changed. That is what lets the second ApplyChanges store the
  // same choice once the file is writable, with no further click.
  EXPECT_TRUE(page_->IsChanged());
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_NE(prompts_.messages[0].find("HwApConfig.xml"), std::string::npos);
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), before);
  EXPECT_TRUE(links_.calls.empty());

  ASSERT_EQ(::chmod(host.c_str(), 0644), 0);
  EXPECT_TRUE(page_->ApplyChanges());
  CHwApSettingsFactory factory;
  EXPECT_EQ(Stored(factory)->BadApplicationAction(), 2);
}

TEST_F(RealtimePageTest, ASaveTheServiceRefusesIsShownAndTheChangesStay) {
  // The links now answer refused before they touch the file. This is a different answer from a
  // failed write, and the page shows a message of its own for it.
  links_.refuseSaves = true;
  const std::string before = ReadProgramFile("HwApConfig.xml");
  Click(page_.get(), "1153");
  EXPECT_FALSE(page_->ApplyChanges());
  EXPECT_TRUE(page_->IsChanged());
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_NE(prompts_.messages[0].find("HwApConfig.xml needs an administrator's authorisation"), std::string::npos);
  EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), before);
  // Nothing is applied that was not saved.
  EXPECT_TRUE(links_.calls.empty());

  links_.refuseSaves = false;
  EXPECT_TRUE(page_->ApplyChanges());
  // A name is recorded only after a successful write, so the refused attempt leaves no trace and a
  // single entry remains.
  EXPECT_EQ(links_.saves, std::vector<std::string>{"HwApConfig.xml"});
  CHwApSettingsFactory factory;
  EXPECT_EQ(Stored(factory)->BadApplicationAction(), 2);
  EXPECT_EQ(links_.calls.front(), "ApApplySettings");
}

}  // namespace
}  // namespace hwconsole
