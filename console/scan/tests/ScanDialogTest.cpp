// The scan dialog over a recording host: the live list, prompt-mode choices and the
// cleaner document, the end of a scan, pause, stop and the close box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

#include "console/ConsoleEvents.h"
#include "console/testkit/RecordingSeams.h"
#include "console/scan/ScanDialog.h"
#include "console/scan/ScanResultDialog.h"
#include "console/scan/tests/ScanWindowsKit.h"
#include "platform/clock.h"
#include "platform/testkit/WaitUntil.h"
#include "xml/HwResults.h"
#include "xml/tests/HwXmlFixture.h"

namespace hwconsole {
namespace {

using ::testing::HasSubstr;
using namespace testing;

class ScanDialogTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    InstallDefaults();
    SetAction(2);
  }
  // Every profile's cleaning action.
  void SetAction(int action) {
    std::string settings;
    for (int kind = 0; kind < 3; ++kind)
      settings += "<ScanSetting scanType=\"" + std::to_string(kind) + "\" action=\"" + std::to_string(action) + "\"/>";
    WriteProgramFile("HwScanConfig.xml", "<Scan-Config>" + settings + "</Scan-Config>");
  }
  std::unique_ptr<ScanDialog> Open(int runType = 1) {
    auto dialog = std::make_unique<ScanDialog>(host_, 0, runType, &owner_);
    dialog->show();
    return dialog;
  }
  static void Post(QObject* target, int number, long wParam = 0, const std::string& text = {}) {
    QCoreApplication::postEvent(target, new HwEvent(number, wParam, QString::fromStdString(text)));
    Deliver();
  }
  static void PostThreat(QObject* target, const char* object, int advice) {
    ScanThreatInfo info;
    info.name = QStringLiteral("EICAR");
    info.object = QString::fromLatin1(object);
    info.category = QStringLiteral("Virus");
    info.threatId = 5000001;
    info.riskLevel = 1;
    info.adviseType = advice;
    QCoreApplication::postEvent(target, new RecordEvent<ScanThreatInfo>(kScanThreatDetected, info));
    Deliver();
  }
  template <typename Widget>
  static Widget* Find(QWidget& dialog, int id) {
    return dialog.findChild<Widget*>(QString::number(id));
  }
  static QStringList Column(QTreeWidget* list, int column) {
    QStringList cells;
    for (int row = 0; row < list->topLevelItemCount(); ++row) cells << list->topLevelItem(row)->text(column);
    return cells;
  }
  static void Select(QTreeWidget* list, std::initializer_list<int> rows) {
    list->clearSelection();
    for (int row : rows) list->topLevelItem(row)->setSelected(true);
  }
  // actionRequested of each threat of a document.
  static std::vector<int> Requested(const QString& document) {
    const std::string text = document.toStdString();
    std::vector<int> actions;
    for (std::size_t at = text.find("actionRequested=\""); at != std::string::npos;
         at = text.find("actionRequested=\"", at + 1))
      actions.push_back(std::stoi(text.substr(at + 17)));
    return actions;
  }

  RecordingScanHost host_;
  RecordingWindow owner_;
};

TEST_F(ScanDialogTest, ThreatsAreListedLiveWithTheAdviceOrTheQuarantineSetting) {
  for (int action : {2, 0}) {
    SCOPED_TRACE(action);
    SetAction(action);
    auto dialog = Open();
    Post(dialog.get(), kScanCurrentItem, 4, "C:\\Data\\clean.txt");
    EXPECT_EQ(Find<QLabel>(*dialog, 1200)->text(), QStringLiteral("Currently Scanning Files :"));
    // The user sees host paths; an archive's member stays as the archive names it.
    EXPECT_EQ(Find<QLabel>(*dialog, 1202)->text(), QString::fromStdString(HostPath("C:\\Data\\clean.txt")));
    Post(dialog.get(), kScanCurrentItem, 4, "C:\\Data\\a.zip|dir/b.txt");
    EXPECT_EQ(Find<QLabel>(*dialog, 1202)->toolTip(),
              QString::fromStdString(HostPath("C:\\Data\\a.zip") + "|dir/b.txt"));
    PostThreat(dialog.get(), "C:\\Data\\eicar.com", 3);
    auto* list = Find<QTreeWidget>(*dialog, 1195);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QString::fromStdString(HostPath("C:\\Data\\eicar.com")));
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("Severe"));
    EXPECT_EQ(list->topLevelItem(0)->text(4),
              action == 0 ? QStringLiteral("Clean/Quarantine") : QStringLiteral("Quarantine"));
    // A stage without a text empties the label.
    Post(dialog.get(), kScanCurrentItem, 5, "x");
    EXPECT_EQ(Find<QLabel>(*dialog, 1200)->text(), QString());
  }
  EXPECT_EQ(host_.Lines(QStringLiteral("Event")),
            QStringList({"Event Manual Scan|Started", "Event Manual Scan|Started"}));
  EXPECT_EQ(host_.Lines(QStringLiteral("Balloon")),
            QStringList({"Balloon Manual Scan Started", "Balloon Manual Scan Started"}));
}

// Label 1201 stays hidden; label 1205 keeps its "." until the dialog's timer writes the
// minutes since it opened.
TEST_F(ScanDialogTest, TheElapsedMinutesFollowTheClockFromTheOpening) {
  const std::int64_t opened = 1'700'000'000'000;
  struct HostClockAgain {
    ~HostClockAgain() { platform::SetFixedClock(std::nullopt); }
  } hostClockAgain;
  platform::SetFixedClock(opened);
  auto dialog = Open();
  auto* files = Find<QLabel>(*dialog, 1201);
  ASSERT_NE(files, nullptr);
  EXPECT_FALSE(files->isVisible());
  EXPECT_EQ(files->text(), QStringLiteral("Files"));
  auto* elapsed = Find<QLabel>(*dialog, 1205);
  EXPECT_EQ(elapsed->text(), QStringLiteral("."));
  Post(dialog.get(), kScanCurrentItem, 4, "C:\\Data\\clean.txt");
  EXPECT_FALSE(files->isVisible());
  platform::SetFixedClock(opened + (62 * 60 + 30) * 1000);
  QElapsedTimer waited;
  waited.start();
  while (elapsed->text() == QStringLiteral(".") && waited.elapsed() < hwtest::kWaitLimit.count())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(elapsed->text(), QStringLiteral("02 Minutes elapsed"));
}

TEST_F(ScanDialogTest, ChoicesGoIntoTheThreatsOfTheDocumentSentToTheCleaner) {
  const std::string results = ResultsText({{1, "One", 1, 3}, {2, "Two", 2, 4}, {3, "Three", 3, 1}});
  for (const bool cancelFirst : {false, true}) {
    SCOPED_TRACE(cancelFirst ? "cancel before clean" : "clean, then cancel");
    RecordingScanHost host;
    ScanDialog dialog(host, 0, 1, &owner_);
    dialog.show();
    Post(&dialog, kScannerResultsReady, 0, results);
    ASSERT_TRUE(dialog.Choosing());
    EXPECT_FALSE(Find<QPushButton>(dialog, 1197)->isVisible());
    EXPECT_TRUE(Find<QPushButton>(dialog, 1214)->isVisible());
    EXPECT_EQ(Find<QGroupBox>(dialog, 1199)->title(), QStringLiteral("Clean"));
    auto* list = Find<QTreeWidget>(dialog, 1195);
    EXPECT_EQ(Column(list, 0), QStringList({"One", "Two", "Three"}));
    EXPECT_EQ(Column(list, 3), QStringList({"Quarantine", "", "Delete"}));  // report only has no text
    auto* combo = Find<QComboBox>(dialog, 1210);
    if (cancelFirst) {
      Find<QPushButton>(dialog, 1148)->click();
      EXPECT_EQ(host.driver.calls, QStringList({"StopWithoutClean"}));
      continue;
    }
    // "Select Action" changes nothing and clears the selection.
    Select(list, {0});
    emit combo->activated(0);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(Column(list, 3), QStringList({"Quarantine", "", "Delete"}));
    // "Remove" on rows 1 and 3.
    Select(list, {0, 2});
    emit combo->activated(combo->findText(QStringLiteral("Remove")));
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(Column(list, 3), QStringList({"Remove", "", "Remove"}));
    Find<QPushButton>(dialog, 1214)->click();
    ASSERT_EQ(host.driver.calls.size(), 1);
    const QString sent = host.driver.calls[0].mid(QStringLiteral("RunCleaner ").size());
    EXPECT_EQ(Requested(sent), std::vector<int>({1, -1, 1}));
    EXPECT_EQ(ReadProgramFile("ManualScan\\temp.xml"), sent.toStdString());
    EXPECT_FALSE(Find<QPushButton>(dialog, 1214)->isEnabled());
    Find<QPushButton>(dialog, 1148)->click();
    EXPECT_EQ(host.driver.calls.back(), QStringLiteral("CancelClean"));
    // The cleaner's results end the dialog and open the result dialog.
    Post(&dialog, kCleanerResultsReady, 0, results);
    EXPECT_TRUE(dialog.Ended());
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_NE(dialog.ResultDialog(), nullptr);
    EXPECT_EQ(dialog.ResultDialog()->windowTitle(), QStringLiteral("Scan Result"));
    EXPECT_EQ(host.Lines(QStringLiteral("StateBalloon")), QStringList({"StateBalloon Scan has been Completed"}));
  }
}

// The action menu's items, in the console and in safe mode.
TEST_F(ScanDialogTest, TheMenuItemsHaveTheirTexts) {
  for (const bool safeMode : {false, true}) {
    SCOPED_TRACE(safeMode);
    host_.safeMode = safeMode;
    auto dialog = Open();
    const int first = safeMode ? 32776 : 32786;
    QStringList texts;
    for (int id = first; id < first + 5; ++id) {
      auto* item = dialog->findChild<QAction*>(QString::number(id));
      texts << (item != nullptr ? item->text() : QStringLiteral("<none>"));
    }
    EXPECT_EQ(texts, safeMode ? QStringList({"Quarantine", "Remove", "Allow", "Allow Always", "SelectAll"})
                              : QStringList({"Disinfect/Quarantine", "Remove", "Allow", "Allow Always", "Select All"}));
  }
}

TEST_F(ScanDialogTest, TheMenuWritesItsOwnCodeAndKeepsTheSelection) {
  auto dialog = Open();
  Post(dialog.get(), kScannerResultsReady, 0, ResultsText({{1, "One", 1, 3}, {2, "Two", 2, 3}}));
  auto* list = Find<QTreeWidget>(*dialog, 1195);
  Select(list, {1});
  dialog->findChild<QAction*>(QStringLiteral("32789"))->trigger();  // "Allow Always"
  EXPECT_EQ(Column(list, 3), QStringList({"Quarantine", "Allow Always"}));
  EXPECT_EQ(list->selectedItems().size(), 1);
  // Threat details: the first selected row's threat; nothing without a selection.
  QString shown;
  host_.prompts.dialogScripts.push_back([&shown](QDialog& details) {
    shown = details.findChild<QTextEdit*>(QStringLiteral("1320"))->toPlainText();
  });
  Find<QPushButton>(*dialog, 1212)->click();
  EXPECT_THAT(shown.toStdString(), HasSubstr("Name:          Two"));
  list->clearSelection();
  Find<QPushButton>(*dialog, 1212)->click();
  EXPECT_EQ(host_.prompts.dialogs, QStringList({"ThreatDetailsDialog"}));
  dialog->findChild<QAction*>(QStringLiteral("32790"))->trigger();  // "Select All"
  EXPECT_EQ(list->selectedItems().size(), 2);
  Find<QPushButton>(*dialog, 1214)->click();
  EXPECT_EQ(Requested(host_.driver.calls[0].mid(11)), std::vector<int>({-1, 5}));
}

TEST_F(ScanDialogTest, PromptModeWithNothingFoundEndsAtOnceAndLateResultsOpenNothing) {
  for (const std::string& results : {ResultsText({}), std::string()}) {
    SCOPED_TRACE(results.empty() ? "failed scan" : "nothing found");
    RecordingScanHost host;
    ScanDialog dialog(host, 0, 1, &owner_);
    dialog.show();
    Post(&dialog, kScannerResultsReady, 0, results);
    EXPECT_TRUE(dialog.Ended());
    ScanResultDialog* shown = dialog.ResultDialog();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_THAT(host.log.join(u'\n').toStdString(), HasSubstr("StateBalloon Scan has been completed"));
    Post(&dialog, kCleanerResultsReady, 0, results);
    Post(&dialog, kScannerResultsReady, 0, results);
    EXPECT_EQ(dialog.ResultDialog(), shown);
    EXPECT_EQ(dialog.findChildren<ScanResultDialog*>().size(), 1);
    EXPECT_TRUE(host.driver.calls.isEmpty());
  }
}

TEST_F(ScanDialogTest, PauseResumeAndTheCloseBoxWhilePaused) {
  auto dialog = Open();
  Find<QPushButton>(*dialog, 1197)->click();
  auto* resume = Find<QPushButton>(*dialog, 999);
  ASSERT_NE(resume, nullptr);
  EXPECT_EQ(resume->text(), QStringLiteral("Resume"));
  EXPECT_FALSE(Find<QPushButton>(*dialog, 1198)->isEnabled());
  EXPECT_THAT(host_.log, ::testing::Contains(QStringLiteral("Event Manual Scan|Paused")));
  EXPECT_THAT(host_.log, ::testing::Contains(QStringLiteral("StateBalloon Scan has been paused")));
  // The close box asks for the stop; the window stays until the results arrive.
  dialog->close();
  EXPECT_TRUE(dialog->isVisible());
  resume->click();
  EXPECT_EQ(host_.driver.calls, QStringList({"PauseScan", "StopScan", "ResumeScan"}));
  EXPECT_EQ(Find<QPushButton>(*dialog, 1197)->text(), QStringLiteral("Pause"));
  EXPECT_THAT(host_.log, ::testing::Contains(QStringLiteral("Balloon Scan has been resumed")));
  Post(dialog.get(), kScannerResultsReady, 0, ResultsText({}));
  EXPECT_TRUE(dialog->Ended());
  EXPECT_EQ(host_.log.back(), QStringLiteral("StateBalloon Scan has been aborted"));
}

TEST_F(ScanDialogTest, AStoppedScheduledScanThatFoundNothingEndsAborted) {
  auto dialog = Open(2);
  Find<QPushButton>(*dialog, 1198)->click();
  Post(dialog.get(), kScannerResultsReady, 0, ResultsText({}));
  EXPECT_EQ(host_.log, QStringList({"Event Scheduled Scan|Started", "Balloon Scheduled scan has started",
                                    "Saved " + dialog->ResultDialog()->RecordName(), "Event Scheduled Scan|Aborted",
                                    "StateBalloon Scheduled scan has been aborted"}));
  EXPECT_EQ(host_.driver.calls, QStringList({"StopScan"}));
}

}  // namespace
}  // namespace hwconsole
