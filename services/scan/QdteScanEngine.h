// The scan worker's engine: the threat engine's exports (libQDTE).
#pragma once

#include "services/scan/ScanEngine.h"

namespace scansvc {

class QdteScanEngine final : public IScanEngine {
 public:
  bool Open(std::string_view definitionsFolder, std::string_view quarantineFolder) override;
  bool Close() override;
  bool ResetScanOptions() override;
  bool SetStageCallback(IScanProgress* progress) override;
  bool SetDetailCallback(IScanProgress* progress) override;
  bool SetCleanerCallback(IScanProgress* progress) override;
  bool SetQuarantineCallback(IScanProgress* progress) override;
  bool SetScanOption(int option, bool value) override;
  bool SetLowRiskThreatDetection(bool enable) override;
  bool AddPathToScan(std::string_view path) override;
  bool ClearUserKnownEntityList() override;
  bool AddUserKnownEntity(const KnownEntity& entity) override;
  bool QueryThreatRating(int threatId, ThreatRating& rating) override;
  int RunScanner() override;
  std::string ScannerResults() override;
  bool RunCleaner(const std::optional<std::string>& document) override;
  std::optional<std::string> CleanerResults() override;
};

}  // namespace scansvc
