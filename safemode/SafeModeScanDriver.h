// The safe-mode scanner's scan driver: the scan worker of the scan service, run on a
// thread of this process. Its events reach the scan dialog as posted events 1324 to 1328
// through a relay on the main thread, so a closed dialog simply gets nothing.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

#include "console/scan/ScanDriver.h"
#include "services/scan/ScanEngine.h"
#include "services/scan/ScanEvents.h"
#include "services/scan/ScanProfiles.h"
#include "services/scan/ScanWorker.h"

namespace safemode {

// Forwards the worker's events, on the main thread, to the target window of the moment.
class EventRelay final : public QObject {
 public:
  void SetTarget(QObject* target) { target_ = target; }

 protected:
  bool event(QEvent* event) override;

 private:
  QPointer<QObject> target_;
};

class SafeModeScanDriver final : public hwconsole::IScanDriver, private scansvc::IScanEvents {
 public:
  // programFolder: the Windows path of the folder that holds "Definitions" and "quarantine".
  SafeModeScanDriver(scansvc::IScanEngine& engine, scansvc::IScanProfiles& profiles, std::string programFolder);
  // Ends a running scan first (Shutdown).
  ~SafeModeScanDriver();

  // The window the scan's events go to (the scan dialog); main thread.
  void SetTarget(QObject* target) { relay_.SetTarget(target); }
  // Starts a scan of the worker's kind (1 custom, 2 quick, 3 deep); false while one runs.
  bool StartSafeModeScan(int kind);
  bool Running() const { return worker_.Running(); }
  // Ends a running scan wherever it is: the stop and cancel flags set, a pause lifted, a
  // wait for the user's choice ended without cleaning; returns once the worker has ended.
  void Shutdown() { worker_.Shutdown(); }

  void PauseScan() override { worker_.PauseScan(); }
  void ResumeScan() override { worker_.ResumeScan(); }
  void StopScan() override { worker_.StopScan(); }
  void RunCleaner(const QString& document) override;
  void CancelClean() override { worker_.CancelClean(); }
  void StopWithoutClean() override { worker_.StopScannerWithoutClean(); }

 private:
  void NotifyCurrentScanItem(int stage, const std::string& item) override;
  void NotifyThreatDetected(const scansvc::ScanThreatNotice& threat) override;
  void NotifyCleanerResultsReady(const std::string& document) override;
  void NotifyScannerResultsReady(const std::string& document) override;
  void NotifyStartScheduledScan() override {}
  void NotifyCurrentClean(const std::string& item) override;
  // The worker has written the text to the debugger output; nothing else listens here.
  void NotifyQurantinedItem(const std::string&) override {}

  EventRelay relay_;
  scansvc::ScanWorker worker_;
};

}  // namespace safemode
