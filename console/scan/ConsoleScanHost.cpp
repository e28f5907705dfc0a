#include "console/scan/ConsoleScanHost.h"

#include <malloc.h>

#include "console/Console.h"
#include "console/ServiceLinks.h"
#include "console/StatusMessages.h"
#include "console/UserCustomScan.h"
#include "platform/debug_output.h"
#include "services/scan/SysRecovery.h"

namespace hwconsole {

void ConsoleScanDriver::PauseScan() { links_.PauseScan(); }
void ConsoleScanDriver::ResumeScan() { links_.ResumeScan(); }
void ConsoleScanDriver::StopScan() { links_.StopScan(); }
void ConsoleScanDriver::RunCleaner(const QString& document) { links_.RunCleanner(document); }
void ConsoleScanDriver::CancelClean() { links_.CancelClean(); }
void ConsoleScanDriver::StopWithoutClean() { links_.StopScannerWithoutClean(); }

ConsoleScanHost::ConsoleScanHost(Console& console) : console_(console), driver_(console.Links()) {}

Prompts& ConsoleScanHost::PromptsPort() { return console_.PromptsPort(); }

bool ConsoleScanHost::ScanRunning() const { return console_.ScanRunning(); }

void ConsoleScanHost::SetScanRunning(bool running) { console_.SetScanRunning(running); }

bool ConsoleScanHost::StartScan(int kind, QWidget* scanDialog, QWidget* page) {
  if (console_.GetThreatDefInfoForConsole().version.compare(QLatin1String("0"), Qt::CaseInsensitive) == 0) {
    console_.PromptsPort().Box(page,
                               QStringLiteral("The Scan process can not continue, Please Update before do the scan"),
                               page->window()->windowTitle(), BoxIcon::kError, BoxButtons::kOk);
    return false;
  }
  std::optional<CustomScanCall> custom;
  if (kind == kCustomScan) {
    custom = UserCustomScanCall();
    if (!custom) {
      console_.PromptsPort().Box(page, QString::fromLatin1(kNothingToScanText), page->window()->windowTitle(),
                                 BoxIcon::kWarning, BoxButtons::kOk);
      return false;
    }
  }
  ServiceLinks& links = console_.Links();
  // No exemption and no update hold-back is asked: the protection service lets the scan
  // service's own process read, and neither call is a member's (it would prompt for root).
  console_.ScanSlots().scanDialog = scanDialog;
  const bool started = kind == kCustomScan  ? links.DoCustomScan(custom->areas, custom->folders)
                       : kind == kQuickScan ? links.DoQuickScan()
                                            : links.DoDeepScan();
  if (!started) {
    // A dialog for a scan that never runs would wait for ever.
    console_.ScanSlots().scanDialog = nullptr;
    // The services refuse users outside the group alike: such a user is told why and how.
    const QString text = console_.Protection() == ProtectionState::kRefused
                             ? QStringLiteral("The scan could not be started: the scan service refused it (ask to "
                                              "join the group harrowind).")
                             : QStringLiteral("The scan could not be started.");
    console_.PromptsPort().Box(page, text, page->window()->windowTitle(), BoxIcon::kError, BoxButtons::kOk);
    return false;
  }
  return true;
}

void ConsoleScanHost::ScanEnded() { malloc_trim(0); }

void ConsoleScanHost::WriteEventRecord(const QString& module, const QString& event) {
  console_.WriteEventRecord(module, event);
}

void ConsoleScanHost::ShowScanBalloon(const QString& text) { console_.ShowScanBalloon(text); }

void ConsoleScanHost::ShowScanStateBalloon(const QString& text) { console_.ShowScanStateBalloon(text); }

void ConsoleScanHost::RecordSaved(const QString& name) {
  if (name.isEmpty()) {
    console_.RecordNotWritten();
    return;
  }
  PostTo(console_.ScanSlots().manualScanReport, kQuarantinedItem, 0, name);
}

void ConsoleScanHost::RefreshStatus() { PostTo(console_.StatusPage(), kStatusScanRefresh); }

void ConsoleScanHost::ConfirmScanRecord(const QString& name) {
  // A failed scan saved no record: there is nothing to upload.
  if (!name.isEmpty() && console_.ManagementConsoleEnabled() && console_.Seams().uploads)
    console_.Seams().uploads->UploadManualScanLog(name);
  CHwSysRecovery::DoRecovery();
}

}  // namespace hwconsole
