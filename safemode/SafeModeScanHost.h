// The safe-mode scanner as the scan windows' host: the in-process driver, its own
// one-scan-at-a-time flag, and no records, balloons, uploads or recovery.
#pragma once

#include "console/scan/ScanHost.h"
#include "safemode/SafeModeScanDriver.h"

namespace safemode {

class SafeModeScanHost final : public hwconsole::ScanHost {
 public:
  SafeModeScanHost(SafeModeScanDriver& driver, hwconsole::Prompts& prompts) : driver_(driver), prompts_(prompts) {}

  bool SafeMode() const override { return true; }
  hwconsole::Prompts& PromptsPort() override { return prompts_; }
  hwconsole::IScanDriver& Driver() override { return driver_; }
  bool ScanRunning() const override { return running_; }
  void SetScanRunning(bool running) override { running_ = running; }
  // The page's kind (0 custom, 1 quick, 2 full) is the worker's kind less one.
  bool StartScan(int kind, QWidget* scanDialog, QWidget* page) override;
  void ScanEnded() override {}
  void WriteEventRecord(const QString&, const QString&) override {}
  void ShowScanBalloon(const QString&) override {}
  void ShowScanStateBalloon(const QString&) override {}
  void RecordSaved(const QString&) override {}
  void RefreshStatus() override {}
  void ConfirmScanRecord(const QString&) override {}

 private:
  SafeModeScanDriver& driver_;
  hwconsole::Prompts& prompts_;
  bool running_ = false;
};

}  // namespace safemode
