// The scan pages in the console: the custom tree kept in the user's own state before the
// scan starts and handed to the scan call (root's settings untouched), folders shown as host paths and saved as drive paths, the full page's drives, and a scan's start and end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTreeWidget>

#include "console/Console.h"
#include "console/UserCustomScan.h"
#include "console/testkit/RecordingSeams.h"
#include "console/scan/ConsoleScanHost.h"
#include "console/scan/ScanDialog.h"
#include "console/scan/ScanPages.h"
#include "console/scan/tests/ScanWindowsKit.h"
#include "console/testkit/FakeServiceLinks.h"
#include "xml/HwScanSettings.h"
#include "xml/tests/HwXmlFixture.h"

namespace hwconsole {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace testing;

// Keeps the settings file as it was when the scan was asked for.
class SnoopingLinks : public FakeServiceLinks {
 public:
  std::function<std::string()> read;
  std::string atCustomScan;
  bool DoCustomScan(int areas, const QStringList& folders) override {
    atCustomScan = read();
    return FakeServiceLinks::DoCustomScan(areas, folders);
  }
};

class ScanPagesTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    InstallDefaults();
    links_.read = [this] { return ReadProgramFile("HwScanConfig.xml"); };
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(HostPath("C:\\UserState")));
  }
  void TearDown() override {
    qunsetenv("XDG_STATE_HOME");
    HwXmlFixture::TearDown();
  }
  static QTreeWidgetItem* Item(QTreeWidget* tree, const QString& text) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
    return nullptr;
  }
  static QStringList Texts(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
  }

  SnoopingLinks links_;
  RecordingTray tray_;
  ScriptedPrompts prompts_;
  std::shared_ptr<SeamLog> log_ = std::make_shared<SeamLog>();
  Console console_{links_, tray_, prompts_, RecordingSeams(log_)};
  ConsoleScanHost host_{console_};
};

TEST_F(ScanPagesTest, TheCustomTreeIsSavedBeforeTheScanStartsAndTheScanEndsOnItsMessage) {
  MakeHostFolder("C:\\Users\\me\\Documents");
  ScanPagesSheet sheet(host_);
  sheet.show();
  CustomScanPage* page = sheet.Custom();
  auto* tree = page->findChild<QTreeWidget*>(QStringLiteral("1088"));
  Item(tree, QStringLiteral("Windows Registry"))->setCheckState(0, Qt::Unchecked);
  prompts_.choices = {QString::fromStdString(HostPath("C:\\Users\\me\\Documents"))};
  page->findChild<QPushButton*>(QStringLiteral("1089"))->click();
  // The user sees the host path it chose; the settings keep the drive path.
  ASSERT_NE(Item(tree, QString::fromStdString(HostPath("C:\\Users\\me\\Documents"))), nullptr);

  // A folder arrives ticked, to be scanned.
  EXPECT_EQ(Item(tree, QString::fromStdString(HostPath("C:\\Users\\me\\Documents")))->checkState(0), Qt::Checked);
  const std::string machineProfile = ReadProgramFile("HwScanConfig.xml");

  page->ScanButton()->click();
  // The scan call carries the choice (all areas but the registry, and the folder); root's
  // settings file is not written.
  EXPECT_TRUE(links_.Called(QStringLiteral("DoCustomScan 29 C:\\Users\\me\\Documents")));
  EXPECT_EQ(links_.atCustomScan, machineProfile);
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), machineProfile);
  // A member's scan asks for nothing an administrator must grant.
  EXPECT_EQ(testing::FakeServiceLinks::AdminCalls(links_.Calls()), QStringList());
  ASSERT_NE(page->OpenDialog(), nullptr);
  EXPECT_EQ(page->OpenDialog()->windowTitle(), QStringLiteral("Custom Scan"));
  EXPECT_EQ(console_.ScanSlots().scanDialog.data(), page->OpenDialog());
  EXPECT_FALSE(page->ScanButton()->isEnabled());
  EXPECT_TRUE(console_.ScanRunning());

  // Another page's Scan does nothing while a scan runs.
  links_.ClearCalls();
  sheet.Quick()->ScanButton()->click();
  EXPECT_FALSE(links_.Called(QStringLiteral("DoQuickScan")));

  QCoreApplication::postEvent(page, new HwEvent(kScanDialogClosed));
  QCoreApplication::postEvent(page, new HwEvent(kScanDialogClosed));  // finds nothing more to do
  Deliver();
  EXPECT_EQ(page->OpenDialog(), nullptr);
  EXPECT_TRUE(page->ScanButton()->isEnabled());
  EXPECT_FALSE(console_.ScanRunning());

  // The user's choice outlives the console.
  CustomScanPage again(host_);
  auto* kept = again.findChild<QTreeWidget*>(QStringLiteral("1088"));
  EXPECT_EQ(Item(kept, QStringLiteral("Windows Registry"))->checkState(0), Qt::Unchecked);
  ASSERT_NE(Item(kept, QString::fromStdString(HostPath("C:\\Users\\me\\Documents"))), nullptr);
  EXPECT_EQ(Item(kept, QString::fromStdString(HostPath("C:\\Users\\me\\Documents")))->checkState(0), Qt::Checked);
}

// A custom scan that would scan nothing, or whose choice cannot be kept, is not started:
// the user is told why, and no call, no dialog, no result follows.
TEST_F(ScanPagesTest, ACustomScanOfNothingOrOfAChoiceNotKeptIsRefused) {
  const struct {
    const char* name;
    bool stateFolderIsAFile;
    const char* box;
  } cases[] = {
      {"nothing ticked", false, kNothingToScanText},
      {"no state folder", true, "The custom scan could not be kept: this user has no state folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stateFolderIsAFile) {
      MakeHostFolder("C:\\Blocked");
      qputenv("XDG_STATE_HOME", QByteArray::fromStdString(HostPath("C:\\Blocked")));
      QFile blocker(QString::fromStdString(HostPath("C:\\Blocked\\harrowind")));
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    links_.ClearCalls();
    prompts_.boxes.clear();
    ScanPagesSheet sheet(host_);
    CustomScanPage* page = sheet.Custom();
    auto* tree = page->findChild<QTreeWidget*>(QStringLiteral("1088"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    if (c.stateFolderIsAFile) tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    page->ScanButton()->click();
    EXPECT_EQ(page->OpenDialog(), nullptr);
    EXPECT_FALSE(console_.ScanRunning());
    EXPECT_TRUE(links_.Calls().filter(QStringLiteral("DoCustomScan")).isEmpty());
    ASSERT_EQ(prompts_.boxes.size(), 1u);
    EXPECT_EQ(prompts_.boxes[0].text, QLatin1String(c.box));
  }
}

TEST_F(ScanPagesTest, AddedFoldersAreDrivePathsOnceEach) {
  MakeHostFolder("C:\\Data");
  CustomScanPage page(host_);
  auto* tree = page.findChild<QTreeWidget*>(QStringLiteral("1088"));
  const int before = tree->topLevelItemCount();
  prompts_.choices = {QString::fromStdString(HostPath("C:\\Data")), QString::fromStdString(HostPath("C:\\data")),
                      QString::fromStdString(root_ + "/outside"), QString()};
  for (int i = 0; i < 4; ++i) page.findChild<QPushButton*>(QStringLiteral("1089"))->click();
  EXPECT_EQ(tree->topLevelItemCount(), before + 1);
  EXPECT_EQ(prompts_.choosers,
            QStringList({"Select for Scan", "Select for Scan", "Select for Scan", "Select for Scan"}));
  ASSERT_EQ(prompts_.boxes.size(), 2u);
  EXPECT_EQ(prompts_.boxes[0].text, QStringLiteral("Item Already Existed"));
  EXPECT_EQ(prompts_.boxes[0].icon, BoxIcon::kWarning);

  // Delete takes checked paths only, never the five areas.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setCheckState(0, Qt::Checked);
  page.findChild<QPushButton*>(QStringLiteral("1090"))->click();
  EXPECT_EQ(Texts(tree),
            QStringList({"System Memory", "Windows Registry", "Browser Cookies", "Windows Boot Sectors", "Rootkits"}));
  page.findChild<QPushButton*>(QStringLiteral("1079"))->click();
  EXPECT_EQ(page.findChild<QPushButton*>(QStringLiteral("1610"))->text(), QStringLiteral("Deselect All"));
}

TEST_F(ScanPagesTest, AnUnreadableSettingsFileIsNotWrittenOver) {
  WriteProgramFile("HwScanConfig.xml", "<Scan-Config><ScanSetting");
  {
    CustomScanPage page(host_);
    page.SaveTree();
  }
  EXPECT_EQ(ReadProgramFile("HwScanConfig.xml"), "<Scan-Config><ScanSetting");
}

TEST_F(ScanPagesTest, MissingDefinitionsOrARefusedStartOpenNoDialog) {
  const struct {
    const char* version;
    bool refused;
    bool outsider;  // the services refuse the user everything
    const char* box;
  } cases[] = {
      {"0", false, false, "The Scan process can not continue, Please Update before do the scan"},
      {"1024", true, false, "The scan could not be started."},
      {"1024", true, true,
       "The scan could not be started: the scan service refused it (ask to join the group harrowind)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    links_.version = QString::fromLatin1(c.version);
    links_.failing = c.refused ? QStringList({"DoQuickScan"}) : QStringList();
    links_.apReach = c.outsider ? CallAnswer::kRefused : CallAnswer::kDone;
    console_.ReadProtection();
    links_.ClearCalls();
    prompts_.boxes.clear();
    QuickScanPage page(host_);
    page.ScanButton()->click();
    EXPECT_EQ(page.OpenDialog(), nullptr);
    EXPECT_FALSE(console_.ScanRunning());
    ASSERT_EQ(prompts_.boxes.size(), 1u);
    EXPECT_EQ(prompts_.boxes[0].text, QLatin1String(c.box));
    EXPECT_EQ(links_.Called(QStringLiteral("DoQuickScan")), c.refused);
  }
}

// The quick page says, in the host's words, what each of its folder items stands for, and
// lists the user's own places the scan service adds (those that exist).
TEST_F(ScanPagesTest, TheQuickPageListsTheHostsFoldersAScanCovers) {
  WriteProgramFile("Definitions\\qscnf.vdx",
                   "%WINDOWS%\\Temp\nC:\\tmp\nC:\\etc\\xdg\\autostart\nC:\\usr\\local\\bin\nC:\\opt\n");
  MakeHostFolder("C:\\home\\user\\Downloads");
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(HostPath("C:\\home\\user")));
  QuickScanPage page(host_);
  qputenv("HOME", home);
  auto* tree = page.findChild<QTreeWidget*>(QStringLiteral("1100"));
  const auto shown = [this](const char* path) { return QString::fromStdString(HostPath(path)); };
  EXPECT_EQ(Texts(tree),
            QStringList({"System Memory", "Windows Registry", "Browser Cookies", "Windows Boot Sectors", "Rootkits",
                         "System Folders", "Program Files", shown("C:\\home\\user\\Downloads")}));
  const auto children = [](QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
  };
  EXPECT_EQ(children(Item(tree, QStringLiteral("System Folders"))),
            QStringList({shown("C:\\tmp"), shown("C:\\etc\\xdg\\autostart")}));
  EXPECT_EQ(children(Item(tree, QStringLiteral("Program Files"))),
            QStringList({shown("C:\\usr\\local\\bin"), shown("C:\\opt")}));
}

TEST_F(ScanPagesTest, TheFullPageListsTheDrivesAScanCovers) {
  AddDrive('E', "type=removable");
  AddDrive('N', "type=remote");
  AddDrive('R', "type=ramdisk");
  FullScanPage page(host_);
  // A drive shows as its host folder.
  const auto folder = [this](const char* root) { return QString::fromStdString(HostPath(root)).chopped(1); };
  EXPECT_EQ(Texts(page.findChild<QTreeWidget*>(QStringLiteral("1106"))),
            QStringList({"System Memory", "Windows Registry", "Browser Cookies", "Windows Boot Sectors", "Rootkits",
                         folder("C:\\"), folder("E:\\")}));
}

}  // namespace
}  // namespace hwconsole
