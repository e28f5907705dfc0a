/*
 * Carries what the services report into the console's own event system. The constructor joins the
 * signals of the links to targets held in the console's scan and update slots, and short lambdas
 * post where one target is enough. Update logs and protection detections go through member
 * functions, because they touch several targets, counters or uploads. A detection makes a round
 * trip: it is posted to the detail thread, which later hands the written record's name back
 * through RealtimeRecordSaved for the balloon, the report and the upload.
 */
#include "console/ServiceSinks.h"

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "platform/debug_output.h"
#include "xml/HwProgramFolder.h"

namespace hwconsole {

// Passing this as the context object ties the connections to this object's life and runs the
// lambdas on its thread. The slots are captured by reference, so a signal reads the target that is
// set when it arrives, not the one set here; the console must therefore outlive this object.
ServiceSinks::ServiceSinks(Console& console, QObject* parent) : QObject(parent), console_(console) {
  ServiceLinks& links = console.Links();
  ScanSinkSlots& scan = console.ScanSlots();
  UpdateSinkSlots& update = console.UpdateSlots();

  connect(&links, &ServiceLinks::CurrentScanItem, this, [&scan](long state, const QString& item) {
    platform::OutputDebugString(item.toStdString());
    PostTo(scan.scanDialog, kScanCurrentItem, state, item);
  });
  connect(&links, &ServiceLinks::ScanThreatDetected, this, [&scan](const ScanThreatInfo& threat) {
    // Leaves before the threat is copied into an event when no scan dialog is there to receive it.
    if (!scan.scanDialog) return;
    PostTo(scan.scanDialog, std::make_unique<RecordEvent<ScanThreatInfo>>(kScanThreatDetected, threat));
  });
  connect(&links, &ServiceLinks::CleanerResultsReady, this,
          [&scan](const QString& xml) { PostTo(scan.scanDialog, kCleanerResultsReady, 0, xml); });
  connect(&links, &ServiceLinks::ScannerResultsReady, this,
          [&scan](const QString& xml) { PostTo(scan.scanDialog, kScannerResultsReady, 0, xml); });
  connect(&links, &ServiceLinks::StartScheduledScan, this, [&scan] { PostTo(scan.mainWindow, kStartScheduledScan); });
  connect(&links, &ServiceLinks::CurrentClean, this,
          [&scan](const QString& item) { PostTo(scan.scanDialog, kCurrentClean, 0, item); });
  connect(&links, &ServiceLinks::QurantinedItem, this,
          [&scan](const QString& item) { PostTo(scan.quarantinePage, kQuarantinedItem, 0, item); });

  connect(&links, &ServiceLinks::ThreatDefDownload, this,
          [&update](const QString& version, long status, long toDownload, long downloaded) {
            if (!update.progressDialog) return;
            PostTo(update.progressDialog,
                   std::make_unique<RecordEvent<DefsDownloadInfo>>(
                       kDefsDownloadProgress, DefsDownloadInfo{version, status, toDownload, downloaded}));
          });
  // The reason is signalled ahead of the progress with status 7 and goes to the same dialog, so it
  // must keep the same target as the progress above.
  connect(&links, &ServiceLinks::UpdateFailed, this,
          [&update](const QString& reason) { PostTo(update.progressDialog, kUpdateFailedReason, 0, reason); });
  connect(&links, &ServiceLinks::UpdateLogGenerated, this, &ServiceSinks::OnUpdateLogGenerated);
  // The balloon and the event record do not depend on the page: they are made even when no update
  // page is open.
  connect(&links, &ServiceLinks::AutomaticUpdateStarted, this, [this, &update] {
    PostTo(update.updatePage, kAutoUpdateStarted);
    console_.ShowUpdateBalloon(QStringLiteral("Automatic Update has been Started"));
    console_.WriteEventRecord(QStringLiteral("Automatic Update"), QStringLiteral("Started"));
  });
  connect(&links, &ServiceLinks::AutomaticUpdateCompleted, this, [this, &update] {
    PostTo(update.updatePage, kAutoUpdateCompleted);
    console_.ShowUpdateStateBalloon(QStringLiteral("Automatic update has been completed"));
    console_.WriteEventRecord(QStringLiteral("Automatic Update"), QStringLiteral("Completed"));
  });
  // A manual run reports to the update settings page, not the update page, and makes neither a
  // balloon nor an event record here.
  connect(&links, &ServiceLinks::ManualUpdateCompleted, this,
          [&update] { PostTo(update.updateSettingsPage, kManualUpdateCompleted); });

  connect(&links, &ServiceLinks::ApThreatDetected, this, &ServiceSinks::OnApThreatDetected);
}

// Tells the report, the status page and the update page about a finished log. The update page gets
// kAutoUpdateCompleted from here as well as from AutomaticUpdateCompleted, so its handling has to
// bear a repeat.
void ServiceSinks::OnUpdateLogGenerated(const QString& fileName) {
  UpdateSinkSlots& update = console_.UpdateSlots();
  // The service's records are root's: anyone else's console keeps its own of the runs it
  // showed.
  if (hwxml::SystemRecords()) PostTo(update.updateReport, kUpdateLogGenerated, 0, fileName);
  PostTo(console_.StatusPage(), kUpdateStatusRefresh);
  PostTo(update.updatePage, kAutoUpdateCompleted);
  if (console_.ManagementConsoleEnabled()) console_.Seams().uploads->UploadUpdateLog(fileName);
}

// Takes the outcome from quarantineId alone: empty means blocked, anything else quarantined. That
// outcome goes to the detail thread, picks the counter and decides whether the quarantine report
// and upload follow.
void ServiceSinks::OnApThreatDetected(const ApThreatInfo& threat, const QString& quarantineId) {
  ApSinkState& ap = console_.Ap();
  // What the service did, as its notice says: a quarantine names its copy, a block none.
  // The configured action may not be what happened (a quarantine that failed blocks).
  const int done = quarantineId.isEmpty() ? kApActionBlocked : kApActionQuarantined;
  // The detail thread learns the action with the record (wParam).
  PostTo(ap.detailThread,
         std::make_unique<RecordEvent<ApThreatDetails>>(
             kApThreatDetails,
             ApThreatDetails{threat.name, threat.category, threat.object, threat.level, threat.threatId, {}, {}, {}},
             done));
  // Without a page thread the threat is kept for later. There is one place for it, so a second
  // detection before the page opens replaces the first.
  if (ap.realtimePageThread) {
    PostTo(ap.realtimePageThread, std::make_unique<RecordEvent<ApThreatInfo>>(kApThreatForPage, threat));
  } else {
    ap.kept = threat;
  }
  // One detection raises exactly one of the two counters, so their sum is the number of detections
  // handled.
  if (done == kApActionQuarantined) {
    ++ap.quarantined;
  } else {
    ++ap.blocked;
  }
  // A blocked threat ends here, since it has no quarantine copy to report or upload.
  if (quarantineId.isEmpty()) return;
  PostTo(ap.quarantineReportThread, kQuarantinedItem, 0, quarantineId);
  if (console_.ManagementConsoleEnabled()) {
    // The two identifiers are joined with nothing between them: quarantine id A1 with threat 57
    // gives QRA157.xml.
    const QString record = QStringLiteral("QR%1%2.xml").arg(quarantineId).arg(threat.threatId);
    platform::OutputDebugString("Quarantine log filename " + record.toStdString());
    console_.Seams().uploads->UploadQuarantineLog(record);
  }
}

// An empty name skips the report and the upload but not the balloon, because the threat was dealt
// with even though its record was not written.
void ServiceSinks::RealtimeRecordSaved(const QString& name, const QString& threatName, int action) {
  if (name.isEmpty()) console_.RecordNotWritten();
  if (!name.isEmpty()) PostTo(console_.Ap().realtimeReportThread, kRealtimeRecordSaved, 0, name);
  // Both texts go into one arg call, which fills the places in a single pass, so a threat name
  // that itself contains %2 is shown as it stands. An action other than kApActionQuarantined reads
  // as Blocked.
  console_.ShowRealtimeBalloon(QStringLiteral("Harrowind Realtime Protection\nDetected Threat= %1 \nAction Taken= %2")
                                   .arg(threatName, action == kApActionQuarantined ? QStringLiteral("Quarantined")
                                                                                   : QStringLiteral("Blocked")));
  if (!name.isEmpty() && console_.ManagementConsoleEnabled()) console_.Seams().uploads->UploadRealtimeLog(name);
}

}  // namespace hwconsole
