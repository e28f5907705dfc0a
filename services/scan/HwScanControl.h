// The bus binding of the scan control: the methods check the caller and hand over to
// ScanControl; the worker's events are posted to the loop thread and emitted there as
// signals, which reach every subscribed client.
#pragma once

#include <string>

#include "HwScanControlAdaptor.h"
#include "services/frame/ServiceHost.h"
#include "services/scan/ScanControl.h"
#include "services/scan/ScanEvents.h"

namespace scansvc {

inline constexpr const char* kScanServiceBusName = "org.harrowind.HarrowindScanSvc";
inline constexpr const char* kScanControlPath = "/org/harrowind/HwScanControl";
// The error of a start while a scan runs.
inline constexpr const char* kScanRunningError = "org.harrowind.Error.ScanRunning";

class CHwScanControl final : public sdbus::AdaptorInterfaces<org::harrowind::IHwScanControl_adaptor>,
                             public IScanEvents {
 public:
  CHwScanControl(svcframe::ServiceContext& context, ScanControl& control);
  ~CHwScanControl();

  void NotifyCurrentScanItem(int stage, const std::string& item) override;
  void NotifyThreatDetected(const std::string& threatName, const std::string& item, const std::string& category,
                            int threatId, int riskLevel, int adviseType) override;
  void NotifyCleanerResultsReady(const std::string& document) override;
  void NotifyScannerResultsReady(const std::string& document) override;
  void NotifyStartScheduledScan() override;
  void NotifyCurrentClean(const std::string& item) override;
  void NotifyQurantinedItem(const std::string& text) override;

 private:
  std::string Caller();
  void Started(bool started);
  template <class Emit>
  void Raise(const char* event, Emit emit);

  void DoCustomScan() override;
  void DoQuickScan() override;
  void DoDeepScan() override;
  void StopScan() override;
  void PauseScan() override;
  void ResumeScan() override;
  void RunCleanner(const std::string& bstrCeanXml) override;
  void CancelClean() override;
  void StopScannerWithoutClean() override;
  void EnableScheduler() override;
  void DisableScheduler() override;
  void RunContextScanner(const std::string& bstrPath) override;

  svcframe::ServiceContext& context_;
  ScanControl& control_;
};

}  // namespace scansvc
