// The scan result dialog, live and viewing a record, and the threat details dialog over
// its three sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "console/Console.h"
#include "console/testkit/RecordingSeams.h"
#include "console/scan/ConsoleScanHost.h"
#include "console/scan/ScanResultDialog.h"
#include "console/scan/ThreatDetailsDialog.h"
#include "console/scan/tests/ScanWindowsKit.h"
#include "console/testkit/FakeServiceLinks.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "xml/HwQuarantineRecord.h"
#include "xml/HwRealTimeRecord.h"
#include "xml/HwResults.h"
#include "xml/tests/HwXmlFixture.h"

namespace hwconsole {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;

// 2024-01-02 03:04:05 UTC.
constexpr std::int64_t kNow = 1704164645;

// Feeds small results documents and records to the two dialogs, then checks what they show, which
// files they leave and whom they tell. Widgets are found by object name, which for numbered
// controls is the number as text. RecordingScanHost logs the dialog's calls in order and
// RecordingWindow keeps the events posted to the owner, so a test must call Deliver() before
// reading the latter. The clock stands still at kNow and the time zone is UTC, which makes record
// names and shown times predictable. One test puts a real Console behind the host to see what
// confirming a record sets off.
class ScanResultDialogTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    // The expected times are written in UTC, so the local zone must match; tzset makes the C
    // library take up the changed TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    InstallDefaults();
    // kNow counts seconds and the fixed clock takes milliseconds.
    platform::SetFixedClock(kNow * 1000);
  }
  void TearDown() override {
    // The fixed time is process-wide state, so it is dropped here and does not reach later tests.
    platform::SetFixedClock(std::nullopt);
    HwXmlFixture::TearDown();
  }
  QString Text(QWidget& dialog, int id) {
    auto* label = dialog.findChild<QLabel*>(QString::number(id));
    return label != nullptr ? label->text() : QStringLiteral("<none>");
  }
  // The row must exist, since topLevelItem returns null past the end; callers check or loop over
  // topLevelItemCount first.
  static QStringList Row(QTreeWidget* list, int row) {
    QStringList cells;
    for (int column = 0; column < list->columnCount(); ++column) cells << list->topLevelItem(row)->text(column);
    return cells;
  }
  // The folder must exist, or the iterator throws. Directory order is unspecified, so a test
  // expecting several files would have to compare without order.
  std::vector<std::string> ManualScanFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(HostPath("C:\\Program\\ManualScan")))
      names.push_back(entry.path().filename().string());
    return names;
  }

  RecordingScanHost host_;
  RecordingWindow owner_;
};

TEST_F(ScanResultDialogTest, ALiveResultSavesItsRecordAndOkConfirmsIt) {
  // The fields are id, name, level, advice and cleaner result. Cleaner results 3, 4 and 9 cover a
  // quarantined threat, a report-only one and an unknown code.
  const std::string results =
      ResultsText({{1, "Quarantined.One", 1, 3, 3}, {2, "Reported.Two", 2, 4, 4}, {3, "Odd.Three", 5, 1, 9}},
                  "2024-01-01T10:00:00", "2024-01-01T11:59:59.6");
  ScanResultDialog dialog(host_, 0, QString::fromStdString(results), &owner_);
  // When the scan ended, as the engine stamped it, not when the result is shown (now).
  EXPECT_EQ(Text(dialog, 1220), QStringLiteral("Scan finish time: 1/1/24 11:59:59 AM"));
  // ResultsText leaves scanDescription empty, so this type comes from the kind 0 given to the
  // constructor.
  EXPECT_EQ(Text(dialog, 1221), QStringLiteral("Custom"));
  EXPECT_EQ(Text(dialog, 1222), QStringLiteral("Manual"));
  EXPECT_EQ(Text(dialog, 1223), QStringLiteral("1024"));
  // The stamps lie 7199.6 s apart, which rounds to 7200 and gives 2:0, although the finish time
  // above keeps 11:59:59.
  EXPECT_EQ(Text(dialog, 1224), QStringLiteral("Scan Duration: 2 hr(s):0 min(s)"));
  // Archive members count as files, scanned and found: the counts add up to the rows.
  EXPECT_EQ(Text(dialog, 1228), QStringLiteral("17"));
  // The 17 above is 12 files plus 5 archives scanned; on the found side 2 plus 1 make 3.
  EXPECT_EQ(Text(dialog, 1227), QStringLiteral("3"));
  EXPECT_EQ(Text(dialog, 1231), QStringLiteral("3"));
  auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("1217"));
  // An assertion that stops the test, because Row below would dereference null for a missing row.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(Row(list, 0), QStringList({"Quarantined.One", "Virus", "Severe", "Quarantined", "0"}));
  EXPECT_EQ(Row(list, 1)[3], QStringLiteral("Cancelled"));  // report only
  EXPECT_EQ(Row(list, 2)[3], QStringLiteral("Cancelled"));  // any other outcome
  // The first row is the one chosen, so its details open at once.
  EXPECT_TRUE(list->topLevelItem(0)->isSelected());
  EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("1078"))->isEnabled());

  // The record, named by the moment, carries the scan type; the last scan is stamped.
  EXPECT_EQ(dialog.RecordName(), QStringLiteral("20240102030405.xml"));
  EXPECT_THAT(ManualScanFiles(), ElementsAre("20240102030405.xml"));
  CHwResultsFactory saved;
  ASSERT_EQ(saved.InitializeWithFile("C:\\Program\\ManualScan\\20240102030405.xml"), 1);
  // The document came in with an empty type, so the dialog must have filled it in before saving.
  EXPECT_EQ(saved.GetScanSummary()->ScanType(), "Custom");
  EXPECT_THAT(ReadProgramFile("stat\\HwApStatistics.xml"), HasSubstr("Tue Jan 02 2024, 03:04:05 AM"));
  // Saving happens on opening; the confirmation must not appear until OK is clicked.
  EXPECT_EQ(host_.log, QStringList({"Saved 20240102030405.xml"}));

  dialog.findChild<QPushButton*>(QStringLiteral("1"))->click();
  // The closing message is posted rather than sent, so the owner has nothing to show until the
  // queue is run.
  Deliver();
  EXPECT_EQ(owner_.Numbers(), QList<int>({kScanDialogClosed}));
  EXPECT_EQ(owner_.Received()[0].wParam, 3);
  // The order counts: the record is saved, then confirmed, and the status is refreshed last.
  EXPECT_EQ(host_.log, QStringList({"Saved 20240102030405.xml", "Confirm 20240102030405.xml", "Refresh"}));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Beside what it found, the result says what the scan left shut; "Threat Details..." follows
// the selection however it was made (a click, the keys, an assistive tool).
TEST_F(ScanResultDialogTest, TheResultSaysWhatWasNotOpenedAndDetailsFollowTheSelection) {
  std::string results = ResultsText({{1, "A", 1, 3, 3}});
  // ResultsText writes no scannerOptions element, so one is put in just before the closing root
  // tag, beside the summary and the threats.
  results.insert(results.rfind("</QdfwDuviroDigineResults>"), "<scannerOptions scanArchives=\"0\"/>");
  ScanResultDialog dialog(host_, 2, QString::fromStdString(results), &owner_);
  auto* leftOut = dialog.findChild<QLabel*>(QStringLiteral("leftOut"));
  ASSERT_NE(leftOut, nullptr);
  // The dialog is never shown, so isVisible would be false in either case; isHidden tells whether
  // the label itself was hidden.
  EXPECT_FALSE(leftOut->isHidden());
  EXPECT_EQ(leftOut->text(), QStringLiteral("Archives were not opened: archive scanning was off for this scan."));
  auto* details = dialog.findChild<QPushButton*>(QStringLiteral("1078"));
  auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("1217"));
  // Selecting through the item, without a click, checks that the button listens to the selection
  // and not to the mouse.
  list->topLevelItem(0)->setSelected(true);
  EXPECT_TRUE(details->isEnabled());
  list->clearSelection();
  EXPECT_FALSE(details->isEnabled());

  // Without a scannerOptions element there is nothing to report, and the label stays hidden.
  ScanResultDialog opened(host_, 2, QString::fromStdString(ResultsText({})), &owner_);
  EXPECT_TRUE(opened.findChild<QLabel*>(QStringLiteral("leftOut"))->isHidden());
}

TEST_F(ScanResultDialogTest, TheCloseBoxTellsTheOwnerButNeitherUploadsNorRecovers) {
  ScanResultDialog dialog(host_, 1, QString::fromStdString(ResultsText({{1, "A", 1, 3, 3}})), &owner_);
  // QDialog turns a close into a rejection only while it is visible, so it has to be shown first.
  dialog.show();
  dialog.close();
  Deliver();
  EXPECT_EQ(owner_.Numbers(), QList<int>({kScanDialogClosed}));
  // The upload and the recovery both hang on ConfirmScanRecord, so its absence from the log covers
  // the two.
  EXPECT_THAT(host_.log.filter(QStringLiteral("Confirm")), IsEmpty());
  EXPECT_EQ(host_.log.back(), QStringLiteral("Refresh"));
}

TEST_F(ScanResultDialogTest, ADocumentThatDoesNotLoadShowsNothingAndLeavesNoRecord) {
  // One text is empty and the other is an element that is never closed.
  for (const char* text : {"", "<QdfwDuviroDigineResults>"}) {
    SCOPED_TRACE(text);
    // These take the place of the fixture's own host and owner, so one round's log and messages do
    // not count in the next.
    RecordingScanHost host;
    RecordingWindow owner;
    ScanResultDialog dialog(host, 0, QString::fromLatin1(text), &owner);
    for (int id : {1225, 1226, 1227, 1228, 1229, 1230, 1231, 1232}) EXPECT_EQ(Text(dialog, id), QStringLiteral("0"));
    EXPECT_EQ(dialog.findChild<QTreeWidget*>(QStringLiteral("1217"))->topLevelItemCount(), 0);
    EXPECT_THAT(ManualScanFiles(), IsEmpty());
    EXPECT_TRUE(dialog.RecordName().isEmpty());
    // With nothing loaded, OK must still close the dialog and tell the owner, or the page that
    // opened it would go on waiting.
    dialog.accept();
    Deliver();
    EXPECT_EQ(owner.Numbers(), QList<int>({kScanDialogClosed}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
}

TEST_F(ScanResultDialogTest, AViewedRecordShowsItsOwnTypeAndEndAndSavesOrStampsNothing) {
  std::string record = ResultsText({{1, "A", 1, 3, 6}}, "2023-05-06T07:00:00", "2023-05-06T08:30:10");
  // 18 is the length of scanDescription="" with its quotes; replace throws if the attribute is not
  // found.
  record.replace(record.find("scanDescription=\"\""), 18, "scanDescription=\"Quick\"");
  WriteProgramFile("ManualScan\\old.xml", record);
  // Taken before the dialog opens, to prove afterwards that viewing an old record does not stamp a
  // new last scan.
  const std::string statistics = ReadProgramFile("stat\\HwApStatistics.xml");
  // This constructor takes a path and neither a kind nor an owner, so the type must come from the
  // record itself.
  ScanResultDialog dialog(&host_, QStringLiteral("C:\\Program\\ManualScan\\old.xml"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Scan Details"));
  EXPECT_EQ(Text(dialog, 1220), QStringLiteral("Scan finish time: 5/6/23 8:30:10 AM"));
  EXPECT_EQ(Text(dialog, 1221), QStringLiteral("Quick"));
  EXPECT_EQ(Text(dialog, 1224), QStringLiteral("Scan Duration: 1 hr(s):30 min(s)"));
  EXPECT_EQ(dialog.findChild<QTreeWidget*>(QStringLiteral("1217"))->topLevelItem(0)->text(3),
            QStringLiteral("Disinfected"));
  EXPECT_THAT(ManualScanFiles(), ElementsAre("old.xml"));
  EXPECT_EQ(ReadProgramFile("stat\\HwApStatistics.xml"), statistics);
  dialog.accept();
  // A viewed record is neither saved again nor confirmed; only the refresh is left.
  EXPECT_EQ(host_.log, QStringList({"Refresh"}));
}

// Runs the real ConsoleScanHost. The first confirmation finds the management console switched off
// and must still carry out the recovery; the second, with it switched on, must upload as well.
TEST_F(ScanResultDialogTest, TheConsoleUploadsOnlyWithTheManagementConsoleAndAlwaysRecovers) {
  WriteProgramFile("HwTools.xml",
                   "<HwTools><HwRecovery><HwRecoveryOption id=\"1010\" name=\"Display\" enabled=\"true\"/>"
                   "</HwRecovery></HwTools>");
  FakeServiceLinks links;
  RecordingTray tray;
  ScriptedPrompts prompts;
  auto log = std::make_shared<SeamLog>();
  Console console(links, tray, prompts, RecordingSeams(log));
  ConsoleScanHost host(console);
  host.ConfirmScanRecord(QStringLiteral("20240102030405.xml"));
  EXPECT_FALSE(log->Has(QStringLiteral("UploadManualScanLog")));
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                   0, KEY_READ, &key),
            ERROR_SUCCESS);
  // The value starts at 1, so the 0 expected below can only come from the registry.
  DWORD value = 1, size = sizeof value, type = 0;
  EXPECT_EQ(platform::RegQueryValueEx(key, "NoDispCpl", &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
  platform::RegCloseKey(key);

  std::string misc = ReadProgramFile("HwMisc.xml");
  // 15 is the length of Enabled="false", and the first match in the file is changed. The same
  // console is used afterwards, so the new setting must be picked up without a restart.
  misc.replace(misc.find("Enabled=\"false\""), 15, "Enabled=\"true\"");
  WriteProgramFile("HwMisc.xml", misc);
  host.ConfirmScanRecord(QStringLiteral("20240102030405.xml"));
  host.ConfirmScanRecord(QString());  // a failed scan saved no record
  // Three confirmations leave one upload: the first came while uploading was off and the last had
  // no name.
  EXPECT_EQ(log->Lines().filter(QStringLiteral("UploadManualScanLog")),
            QStringList({"UploadManualScanLog 20240102030405.xml"}));
}

TEST_F(ScanResultDialogTest, ThreatDetailsShowEachSourceWithItsObjects) {
  CHwResultsFactory results;
  ASSERT_EQ(
      results.Initialize(ResultsText({{1, "Traced", 2, 3, -1, {{4, "C:\\a.exe"}, {12, "odd"}}}, {2, "Bare", 9, 1}})),
      0);
  // The cases below hold raw pointers, so threats, record and ap must stay in scope until the last
  // dialog is gone.
  const auto threats = results.GetThreats();
  CHwQurantineResultFactory quarantine;
  ASSERT_EQ(quarantine.Initialize(
                "<QdfwQuarantineRecordXML threatId=\"5\" name=\"Q\" level=\"1\" category=\"Worm\" quarantineId=\"{1}\" "
                "dateTimeStampUTC=\"2024-02-03T04:05:06\" Source=\"0\"><desc>d</desc>"
                "<threatAdviceDetails>keep it away</threatAdviceDetails>"
                "<fixes><fix traceType=\"4\" dispValue=\"C:\\q.com\"/><fix traceType=\"3\" dispValue=\"HKLM\\k\"/>"
                "</fixes></QdfwQuarantineRecordXML>"),
            0);
  const auto record = quarantine.GetQurantineResults();
  CHwApResultsFactory realTime;
  ASSERT_EQ(realTime.Initialize(), 0);
  const auto ap = realTime.GetApResult();
  ap->SetThreatName("R");
  ap->SetInfectedFile("C:\\r.exe");

  // Files show as host paths, other objects as they are.
  const auto host = [this](const char* path) { return QString::fromStdString(HostPath(path)); };
  // Just one of the three pointers is set in a row, and that decides the dialog's source. Type 12
  // has no text, so its first cell is blank and its path is left as it is, as is the registry key.
  const struct {
    const char* name;
    const CHwThreat* threat;
    const CHwQurantineResult* quarantined;
    const CHwApResult* realTime;
    bool safeMode;
    const char* adviceLabel;
    std::vector<QStringList> rows;
  } cases[] = {
      {"scan threat",
       threats[0].get(),
       nullptr,
       nullptr,
       false,
       "Advice:        ",
       {{"File", host("C:\\a.exe")}, {"", "odd"}}},
      {"no traces", threats[1].get(), nullptr, nullptr, false, "Advice:        ", {}},
      {"safe mode", threats[1].get(), nullptr, nullptr, true, "Adivce:        ", {}},
      {"quarantine record",
       nullptr,
       record.get(),
       nullptr,
       false,
       "Adivce:        ",
       {{"File", host("C:\\q.com")}, {"Registry", "HKLM\\k"}}},
      {"real-time record", nullptr, nullptr, ap.get(), false, "Adivce:        ", {{"File", host("C:\\r.exe")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreatDetailsDialog dialog(c.threat, c.quarantined, c.realTime, c.safeMode);
    const QString text = dialog.findChild<QTextEdit*>(QStringLiteral("1320"))->toPlainText();
    EXPECT_TRUE(text.contains(QLatin1String(c.adviceLabel))) << text.toStdString();
    auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("1304"));
    EXPECT_EQ(list->headerItem()->text(1), c.safeMode ? QStringLiteral("File Path") : QStringLiteral("Object Path"));
    std::vector<QStringList> rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row) rows.push_back(Row(list, row));
    EXPECT_EQ(rows, c.rows);
  }
  // Leaves out the safe mode argument, so its default is covered too. Level 2 reads High, and the
  // description is the one ResultsText makes from the name.
  ThreatDetailsDialog traced(threats[0].get(), nullptr, nullptr);
  EXPECT_THAT(
      traced.findChild<QTextEdit*>(QStringLiteral("1320"))->toPlainText().toStdString(),
      HasSubstr("Name:          Traced\nLevel:           High\nCategory:      Virus\n\nDescription:  about Traced"));
}

}  // namespace
}  // namespace hwconsole
