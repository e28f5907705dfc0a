// The bus binding of the scan control: the methods check the caller and hand over to
// ScanControl; the worker's events are posted to the loop thread and emitted there as
// signals. Events name files, so each goes only to the client that started the run and
// to the privileged clients (root, the service's user) that called the service; the
// schedule's announcement, which names nothing, goes to every subscriber.
//
// Who may do what: an allowed caller starts a scan, which reads and changes only what
// that caller could (unless it is privileged), and runs the recovery tools afterwards only
// when it is privileged or authorised; only the starting client or a privileged one
// steers a run; turning the schedule off needs root or the authority's grant.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HwScanControlAdaptor.h"
#include "services/frame/BusAccess.h"
#include "services/frame/ServiceHost.h"
#include "services/scan/ScanControl.h"
#include "services/scan/ScanEvents.h"

namespace scansvc {

inline constexpr const char* kScanServiceBusName = "org.harrowind.HarrowindScanSvc";
inline constexpr const char* kScanControlPath = "/org/harrowind/HwScanControl";
// The error of a start while a scan runs.
inline constexpr const char* kScanRunningError = "org.harrowind.Error.ScanRunning";
// The error of a steer with no run to steer.
inline constexpr const char* kNoScanRunningError = "org.harrowind.Error.NoScanRunning";

class CHwScanControl final : public sdbus::AdaptorInterfaces<org::harrowind::IHwScanControl_adaptor>,
                             public IScanEvents {
 public:
  CHwScanControl(svcframe::ServiceContext& context, ScanControl& control);
  ~CHwScanControl();

  void NotifyCurrentScanItem(int stage, const std::string& item) override;
  void NotifyThreatDetected(const ScanThreatNotice& threat) override;
  void NotifyCleanerResultsReady(const std::string& document) override;
  void NotifyScannerResultsReady(const std::string& document) override;
  void NotifyStartScheduledScan() override;
  void NotifyCurrentClean(const std::string& item) override;
  void NotifyQurantinedItem(const std::string& text) override;
  void NoteQuarantineAction(const std::string& quarantineId, int action, bool succeeded,
                            const std::vector<std::string>& objects) override;

  // A client left the bus (loop thread).
  void ClientLeft(const std::string& client);

 private:
  svcframe::Caller Caller();
  // The caller, when a run goes on and the caller started it or is privileged.
  svcframe::Caller Steering(const char* method);
  // given: the path a context scan was sent (BusPath.h).
  void Start(const char* method, int kind, const std::string& given, std::optional<CustomScanChoice> chosen = {});
  template <class... Args>
  void Raise(const char* event, const Args&... args);

  void DoCustomScan(const int32_t& lngAreas, const std::vector<std::string>& bstrPaths) override;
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
  void WatchScans() override;

  svcframe::ServiceContext& context_;
  ScanControl& control_;
  // The privileged clients that called, while on the bus (loop thread).
  std::set<std::string> privilegedClients_;
  // The other clients that asked to watch, with their users, while on the bus (loop thread).
  std::map<std::string, uid_t> watchers_;
  // Who asked for the run's clean, as the journal names a caller: the run's starter, or the
  // caller of RunCleanner (read on the worker's thread).
  std::mutex cleanerLock_;
  std::string cleaner_;
  // The user of the run's starter, whose watchers hear the run (under cleanerLock_ too).
  std::optional<uid_t> runUser_;
};

}  // namespace scansvc
