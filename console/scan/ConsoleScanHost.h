// The console as the scan windows' host: the scan service through the service links,
// the tray, event records, the report and status pages, uploads and the recovery.
#pragma once

#include <QObject>

#include "console/scan/ScanDriver.h"
#include "console/scan/ScanHost.h"

namespace hwconsole {

class Console;
class ServiceLinks;

class ConsoleScanDriver final : public IScanDriver {
 public:
  explicit ConsoleScanDriver(ServiceLinks& links) : links_(links) {}
  void PauseScan() override;
  void ResumeScan() override;
  void StopScan() override;
  void RunCleaner(const QString& document) override;
  void CancelClean() override;
  void StopWithoutClean() override;

 private:
  ServiceLinks& links_;
};

class ConsoleScanHost final : public ScanHost {
 public:
  explicit ConsoleScanHost(Console& console);

  bool SafeMode() const override { return false; }
  Prompts& PromptsPort() override;
  IScanDriver& Driver() override { return driver_; }
  bool ScanRunning() const override;
  void SetScanRunning(bool running) override;
  bool StartScan(int kind, QWidget* scanDialog, QWidget* page) override;
  void ScanEnded() override;
  void WriteEventRecord(const QString& module, const QString& event) override;
  void ShowScanBalloon(const QString& text) override;
  void ShowScanStateBalloon(const QString& text) override;
  void RecordSaved(const QString& name) override;
  void RefreshStatus() override;
  void ConfirmScanRecord(const QString& name) override;

 private:
  Console& console_;
  ConsoleScanDriver driver_;
};

}  // namespace hwconsole
