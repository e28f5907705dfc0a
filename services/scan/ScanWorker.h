// The scan worker: one thread per scan run that opens the engine, configures it for the
// scan kind, runs the scanner, reports the results document, cleans (at once, or after
// the client's answer in prompt mode) and closes the engine. One run at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/caller_access.h"
#include "services/scan/ScanConfiguration.h"
#include "services/scan/ScanEngine.h"
#include "services/scan/ScanEvents.h"
#include "services/scan/ScanProfiles.h"

namespace scansvc {

// Messages to the worker.
inline constexpr int WM_RUN_CLEANER = 1124;
inline constexpr int WM_STOP_WITHOUT_CLEAN = 1125;

// On whose behalf a run scans and cleans.
struct ScanRequester {
  // A caller without the service's own rights: the run reads only what that caller can
  // read (checked by the system as that caller) and changes only what it could change.
  // None: the run has the service's rights.
  std::optional<platform::CallerIdentity> actAs;
  // Whether the post-scan action (the recovery tools) may run after this run.
  bool mayRunPostScan = true;
};

class ScanWorker final : private IScanProgress {
 public:
  // programFolder: the Windows path of the folder that holds "Definitions" and "quarantine".
  ScanWorker(IScanEngine& engine, IScanProfiles& profiles, IScanEvents& events, std::string programFolder);
  ~ScanWorker();
  ScanWorker(const ScanWorker&) = delete;
  ScanWorker& operator=(const ScanWorker&) = delete;

  // Starts a run of the kind (path: the one path of a context scan; chosen: a custom scan's
  // own areas and folders) for the requester. False while a run goes on, or after
  // Shutdown: the running one is left alone.
  [[nodiscard]] bool StartScanWorker(int kind, const std::string& path, ScanRequester requester = {},
                                     std::optional<CustomScanChoice> chosen = {});
  bool Running() const;

  // The steering of a run; each does nothing useful without one.
  // Sets the stop flag, lifts a pause and posts WM_STOP_WITHOUT_CLEAN.
  void StopScan();
  // The run waits at its next engine callback while the suspend count is above 0.
  void PauseScan();
  void ResumeScan();
  // Keeps the client's cleaner document, clears the cancel flag, posts WM_RUN_CLEANER.
  void RunCleanner(std::optional<std::string> document);
  void CancelClean();
  void StopScannerWithoutClean();
  // The starting client is gone: a prompt wait ends as WM_STOP_WITHOUT_CLEAN would end
  // it, and a pause is lifted.
  void ReleaseClientWaits();
  // Stops a running scan and waits for its thread; no run starts afterwards.
  void Shutdown();
  // What runs on the worker after each scan, once the engine is closed (the system
  // recovery). Set before the first run.
  void SetPostScan(std::function<void()> action) { postScan_ = std::move(action); }
  // What a custom scan sets beyond its profile. Set before the first run.
  void SetCustomScanSet(CustomScanSet set) { customSet_ = set; }

 private:
  void Run(ScanKindChoice scan, ScanRequester requester);
  // The run once the engine is open: configure, scan, clean, close.
  void Scan(ScanKindChoice scan, const ScanRequester& requester);
  // The engine's scan, read as the requester; 0 (failed) when it cannot take its access.
  int RunScanner(const ScanRequester& requester);
  void Clean(int mode, const std::string& scannerDocument);
  void CleanWith(const std::optional<std::string>& document);
  void Post(int message);
  // The next message; none once the worker shuts down.
  std::optional<int> WaitMessage();
  void Gate();

  void OnStage(int stage) override;
  bool OnItem(int stage, std::string_view threatName, std::string_view item, std::string_view category,
              int threatId) override;
  bool OnClean(std::string_view item) override;
  void OnQuarantine(std::string_view text, int action, bool succeeded) override;

  IScanEngine& engine_;
  IScanProfiles& profiles_;
  IScanEvents& events_;
  const std::string programFolder_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool running_ = false;
  bool shuttingDown_ = false;
  int suspendCount_ = 0;
  std::deque<int> messages_;
  std::optional<std::string> clientDocument_;
  std::function<void()> postScan_;
  CustomScanSet customSet_ = CustomScanSet::kService;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
  // The objects the clean named since its last quarantine action (the worker's thread only).
  std::vector<std::string> cleaned_;
};

}  // namespace scansvc
