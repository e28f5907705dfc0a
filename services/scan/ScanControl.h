// The scan control's methods over the one scan worker: start a run (refused while one
// goes on), steer it, and remember which client started it so that its leaving the bus
// releases a run waiting on it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/scan/ScanWorker.h"

namespace scansvc {

// The weekly scheduler the scan control switches on and off.
class IScanScheduler {
 public:
  virtual void Start() = 0;
  virtual void Stop() = 0;

 protected:
  ~IScanScheduler() = default;
};

class ScanControl {
 public:
  // scheduler: none while the program has no scheduler.
  ScanControl(ScanWorker& worker, IScanScheduler* scheduler) : worker_(worker), scheduler_(scheduler) {}

  // False when refused: a run goes on (the refusal is written to the debugger output).
  // chosen: the caller's own areas and folders; none: the custom profile's.
  [[nodiscard]] bool DoCustomScan(const std::string& client, ScanRequester requester = {},
                                  std::optional<CustomScanChoice> chosen = {});
  // ownFolders: the caller's own places the quick scan covers beside the known folders.
  [[nodiscard]] bool DoQuickScan(const std::string& client, ScanRequester requester = {},
                                 std::vector<std::string> ownFolders = {});
  [[nodiscard]] bool DoDeepScan(const std::string& client, ScanRequester requester = {});
  [[nodiscard]] bool RunContextScanner(const std::string& client, const std::string& path,
                                       ScanRequester requester = {});

  void StopScan() { worker_.StopScan(); }
  void PauseScan() { worker_.PauseScan(); }
  void ResumeScan() { worker_.ResumeScan(); }
  void RunCleanner(std::optional<std::string> document) { worker_.RunCleanner(std::move(document)); }
  void CancelClean() { worker_.CancelClean(); }
  void StopScannerWithoutClean() { worker_.StopScannerWithoutClean(); }
  void EnableScheduler();
  void DisableScheduler();

  // A client left the bus.
  void ClientLeft(const std::string& client);
  bool Busy() const { return worker_.Running(); }
  // The client that started the current (or last) run while it is on the bus; any thread.
  std::string StartingClient() const;

 private:
  [[nodiscard]] bool Start(const char* method, const std::string& client, int kind, const std::string& path,
                           ScanRequester requester, std::optional<CustomScanChoice> chosen = {});

  ScanWorker& worker_;
  IScanScheduler* scheduler_;
  mutable std::mutex mutex_;
  std::string startingClient_;
};

}  // namespace scansvc
