// The sinks: service signals become events with their own copies, posted only to live
// targets; detections are counted, kept, recorded, announced and uploaded.
#include <QDir>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "console/testkit/ConsoleFixture.h"
#include "xml/HwRealTimeRecord.h"

namespace hwconsole {
namespace {

// Each test emits a signal on the fixture's links, as a service would, and then reads what came of
// it from recording windows, the tray, the upload log and the program folder. Events to windows
// are posted, so a test has to call Pump before it looks at what a window received.
class SinksTest : public testing::ConsoleFixture {
 protected:
  // The real-time records written, by name.
  QStringList RealtimeRecords() const {
    // Sorted by name, so an index into the list is stable; a folder that does not exist gives an
    // empty list.
    return QDir(QString::fromStdString(HostPath(std::string(kProgramFolder) + "\\RealTime")))
        .entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
  }
  // Sends one real-time notice in which only the id, the quarantine id and the name vary. An empty
  // quarantineId means that the notice names no quarantined copy.
  void Detect(long id, const QString& quarantineId, const QString& name) {
    emit links.ApThreatDetected({.name = name,
                                 .category = QStringLiteral("Trojan"),
                                 .object = QStringLiteral("C:\\x.exe"),
                                 .level = 2,
                                 .threatId = id},
                                quarantineId);
  }
};

TEST_F(SinksTest, ScanEventsReachTheScanDialogWithTheirOwnCopies) {
  RecordingWindow dialog;
  console->ScanSlots().scanDialog = &dialog;
  {
    // The string lives only in this block, which ends before Pump delivers anything, so the posted
    // event has to carry a copy of its own.
    QString name = QStringLiteral("EICAR-Test-File");
    emit links.CurrentScanItem(3, QStringLiteral("C:\\a"));
    emit links.ScanThreatDetected({.name = name,
                                   .object = QStringLiteral("C:\\a"),
                                   .category = QStringLiteral("Virus"),
                                   .threatId = 5000001,
                                   .riskLevel = 1,
                                   .adviseType = 3});
    // Changed after the emit but before delivery: an event still tied to this variable would show
    // "gone" or read a destroyed string, not the test file's name.
    name = QStringLiteral("gone");
    emit links.ScannerResultsReady(QStringLiteral("<ScanResults/>"));
    emit links.CleanerResultsReady(QStringLiteral("<CleanResults/>"));
  }
  Pump();
  // An assertion that ends the test, because the lines below index the received events 0 to 2. It
  // also fixes that events arrive in the order of their signals.
  ASSERT_EQ(dialog.Numbers(),
            (QList<int>{kScanCurrentItem, kScanThreatDetected, kScannerResultsReady, kCleanerResultsReady}));
  EXPECT_EQ(dialog.Received()[0].wParam, 3);
  const ScanThreatInfo* threat = dialog.Received()[1].ScanThreat();
  ASSERT_NE(threat, nullptr);
  EXPECT_EQ(threat->name, QStringLiteral("EICAR-Test-File"));
  EXPECT_EQ(threat->threatId, 5000001);
  EXPECT_EQ(threat->adviseType, 3);
  EXPECT_EQ(dialog.Received()[2].text, QStringLiteral("<ScanResults/>"));

  // Nobody in the slot: nothing is posted.
  console->ScanSlots().scanDialog.clear();
  emit links.CurrentScanItem(3, QStringLiteral("C:\\b"));
  Pump();
  EXPECT_EQ(dialog.Received().size(), 4u);
}

TEST_F(SinksTest, UpdateLogsGoToTheirPagesAndUploadOnlyWithTheManagementConsole) {
  RecordingWindow report, updatePage, status;
  console->UpdateSlots().updateReport = &report;
  console->UpdateSlots().updatePage = &updatePage;
  console->StatusPage() = &status;
  // One signal has to reach three windows with different events: the report gets the file name,
  // the status page a refresh and the update page a completion.
  emit links.UpdateLogGenerated(QStringLiteral("20261213040000.xml"));
  Pump();
  EXPECT_EQ(report.Numbers(), QList<int>{kUpdateLogGenerated});
  EXPECT_EQ(report.Received()[0].text, QStringLiteral("20261213040000.xml"));
  EXPECT_EQ(status.Numbers(), QList<int>{kUpdateStatusRefresh});
  EXPECT_EQ(updatePage.Numbers(), QList<int>{kAutoUpdateCompleted});
  EXPECT_FALSE(log->Has(QStringLiteral("UploadUpdateLog")));

  SetManagementConsole(true);
  emit links.UpdateLogGenerated(QStringLiteral("20261213040001.xml"));
  // Checked without a Pump, so the upload has to be asked for while the signal is being handled,
  // not through a posted event.
  EXPECT_TRUE(log->Has(QStringLiteral("UploadUpdateLog 20261213040001.xml")));

  // An automatic update: page, balloon, event record.
  emit links.AutomaticUpdateStarted();
  Pump();
  // Only the last number is compared, since the second log's events are also delivered by this
  // Pump, ahead of the start.
  EXPECT_EQ(updatePage.Numbers().last(), kAutoUpdateStarted);
  ASSERT_FALSE(tray.Balloons().empty());
  EXPECT_EQ(tray.Balloons().back().text, QStringLiteral("Automatic Update has been Started"));
  EXPECT_EQ(tray.Balloons().back().icon, kIconUpdate);
  EXPECT_TRUE(log->Has(QStringLiteral("UploadEventLog")));
}

TEST_F(SinksTest, ADetectionIsCountedRecordedAnnouncedAndKept) {
  // Set to block, yet the notice names a quarantined copy: what the service did counts.
  console->Ap().badApplicationAction = 2;
  // Keyed by the threat id that Detect sends below. The three texts come back further down as the
  // record's description, advice and definitions version.
  links.threatDetails[7] = {QStringLiteral("A trojan."), QStringLiteral("Quarantine it."), QStringLiteral("1024")};
  OpenMainWindow();
  RecordingWindow quarantineReport, realtimeReport;
  console->Ap().quarantineReportThread = &quarantineReport;
  console->Ap().realtimeReportThread = &realtimeReport;

  Detect(7, QStringLiteral("{A1}"), QStringLiteral("Trojan.X"));
  // The record is announced some time after the signal, so this pumps until the report thread has
  // heard of it, with 5000 as the limit.
  Pump(5000, [&] { return !realtimeReport.Received().empty(); });
  EXPECT_EQ(console->Ap().quarantined, 1);
  EXPECT_EQ(console->Ap().blocked, 0);
  ASSERT_TRUE(console->Ap().kept.has_value());
  EXPECT_EQ(console->Ap().kept->name, QStringLiteral("Trojan.X"));
  EXPECT_EQ(quarantineReport.Numbers(), QList<int>{kQuarantinedItem});
  EXPECT_EQ(quarantineReport.Received()[0].text, QStringLiteral("{A1}"));

  const QStringList records = RealtimeRecords();
  // Stops the test unless exactly one record was written, as records[0] is used from here on.
  ASSERT_EQ(records.size(), 1);
  ASSERT_EQ(realtimeReport.Numbers(), QList<int>{kRealtimeRecordSaved});
  EXPECT_EQ(realtimeReport.Received()[0].text, records[0]);
  CHwApResultsFactory factory;
  // This factory answers 1 on success, unlike the factory for scan results, whose success is 0.
  // The name announced to the report thread is the bare file name, so the folder is put in front
  // here.
  ASSERT_EQ(factory.Initialize(std::string(kProgramFolder) + "\\RealTime\\" + records[0].toStdString()), 1);
  auto record = factory.GetApResult();
  EXPECT_EQ(record->ThreatId(), 7);
  EXPECT_EQ(record->ThreatName(), "Trojan.X");
  EXPECT_EQ(record->InfectedFile(), "C:\\x.exe");
  // 4 is the recorded action that goes with "Quarantined" in the balloon below, although
  // badApplicationAction was set to 2.
  EXPECT_EQ(record->ActionTaken(), 4);
  EXPECT_EQ(record->Description().value_or(""), "A trojan.");
  EXPECT_EQ(record->Advice().value_or(""), "Quarantine it.");
  EXPECT_EQ(record->DefVersion(), "1024");

  ASSERT_FALSE(tray.Balloons().empty());
  EXPECT_EQ(tray.Balloons().back().text,
            QStringLiteral("Harrowind Realtime Protection\nDetected Threat= Trojan.X \nAction Taken= Quarantined"));
  // The management console is off: nothing uploads.
  EXPECT_FALSE(log->Has(QStringLiteral("UploadRealtimeLog")));
  EXPECT_FALSE(log->Has(QStringLiteral("UploadQuarantineLog")));
}

TEST_F(SinksTest, TwoDetectionsInOneSecondGiveTwoRecordsAndUploads) {
  SetManagementConsole(true);
  console->Ap().badApplicationAction = 3;  // neither block nor quarantine
  OpenMainWindow();
  // No Pump between the two signals, so both fall into practically the same moment. If the second
  // record took the first one's file name, it would replace it and only one file would be counted
  // below.
  Detect(1, QString(), QStringLiteral("A"));
  Detect(2, QStringLiteral("{B}"), QStringLiteral("B"));
  // Waits for both uploads, since stopping at the first would make the counts below depend on
  // timing.
  Pump(5000, [&] { return log->Lines().filter(QStringLiteral("UploadRealtimeLog")).size() == 2; });
  EXPECT_EQ(RealtimeRecords().size(), 2);
  // Each by its notice: no copy named is a block, a copy named a quarantine.
  EXPECT_EQ(console->Ap().blocked, 1);
  EXPECT_EQ(console->Ap().quarantined, 1);
  EXPECT_EQ(log->Lines().filter(QStringLiteral("UploadRealtimeLog")).size(), 2);
  // The file name is QR, the quarantine id and the threat id in a row: "{B}" and 2 give
  // QR{B}2.xml. The first detection named no copy, so there is no second quarantine upload.
  EXPECT_TRUE(log->Has(QStringLiteral("UploadQuarantineLog QR{B}2.xml")));
  EXPECT_EQ(log->Lines().filter(QStringLiteral("UploadQuarantineLog")).size(), 1);
  QStringList actions;
  // Takes what follows the last equals sign: "Detected Threat= A \nAction Taken= Blocked" gives "
  // Blocked", trimmed to "Blocked".
  for (const auto& balloon : tray.Balloons())
    if (balloon.text.contains(QStringLiteral("Action Taken= "))) actions << balloon.text.section(u'=', -1).trimmed();
  // Sorted so that the comparison does not depend on which balloon came first.
  actions.sort();
  EXPECT_EQ(actions, QStringList({QStringLiteral("Blocked"), QStringLiteral("Quarantined")}));
}

TEST_F(SinksTest, RealtimeBalloonsFollowTheirSwitch) {
  EditProgramFile("HwMisc.xml", "<realtime enable=\"true\"", "<realtime enable=\"false\"");
  OpenMainWindow();
  // Counted after the main window is open, so that whatever opening it shows in the tray does not
  // disturb the comparison.
  const size_t shown = tray.shown.size();
  console->ShowRealtimeBalloon(QStringLiteral("x"));
  EXPECT_EQ(tray.shown.size(), shown);
  // The switch turned off above covers the real-time balloons only; a scan's balloon still has to
  // appear.
  console->ShowScanBalloon(QStringLiteral("scan"));
  EXPECT_EQ(tray.Last().icon, kIconScan);
  EXPECT_TRUE(tray.Last().balloon);
  EXPECT_EQ(tray.Last().title, QStringLiteral("Harrowind Antivirus System"));
  EXPECT_EQ(tray.Last().timeoutMs, 10000);
}

}  // namespace
}  // namespace hwconsole
