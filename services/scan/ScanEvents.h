// The events of a scan run, one raising operation per event. The bus binding emits them
// as signals to every subscribed client; tests record them.
#pragma once

#include <string>
#include <vector>

namespace scansvc {

// A threat the scan found in an item.
struct ScanThreatNotice {
  std::string threatName;
  std::string item;
  std::string category;
  int threatId = 0;
  int riskLevel = 0;
  int adviseType = 0;
};

class IScanEvents {
 public:
  virtual void NotifyCurrentScanItem(int stage, const std::string& item) = 0;
  virtual void NotifyThreatDetected(const ScanThreatNotice& threat) = 0;
  virtual void NotifyCleanerResultsReady(const std::string& document) = 0;
  virtual void NotifyScannerResultsReady(const std::string& document) = 0;
  virtual void NotifyStartScheduledScan() = 0;
  virtual void NotifyCurrentClean(const std::string& item) = 0;
  virtual void NotifyQurantinedItem(const std::string& text) = 0;
  // What the quarantine action was, whether it succeeded, and the objects the clean named
  // for it (drive paths, as the engine gives them), for a host that keeps a record of them
  // (the service's journal); others need not listen.
  virtual void NoteQuarantineAction(const std::string& /*quarantineId*/, int /*action*/, bool /*succeeded*/,
                                    const std::vector<std::string>& /*objects*/) {}

 protected:
  ~IScanEvents() = default;
};

}  // namespace scansvc
