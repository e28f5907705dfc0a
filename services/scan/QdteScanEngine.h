// The scan worker's engine: the threat engine's exports (libQDTE).
#pragma once

#include "services/scan/ScanEngine.h"

namespace scansvc {

class QdteScanEngine final : public IScanEngine {
 public:
  [[nodiscard]] bool Open(std::string_view definitionsFolder, std::string_view quarantineFolder) override;
  [[nodiscard]] bool Close() override;
  [[nodiscard]] bool ResetScanOptions() override;
  [[nodiscard]] bool SetStageCallback(IScanProgress* progress) override;
  [[nodiscard]] bool SetDetailCallback(IScanProgress* progress) override;
  [[nodiscard]] bool SetCleanerCallback(IScanProgress* progress) override;
  [[nodiscard]] bool SetQuarantineCallback(IScanProgress* progress) override;
  [[nodiscard]] bool SetScanOption(int option, bool value) override;
  [[nodiscard]] bool SetLowRiskThreatDetection(bool enable) override;
  [[nodiscard]] bool AddPathToScan(std::string_view path) override;
  [[nodiscard]] bool ClearUserKnownEntityList() override;
  [[nodiscard]] bool AddUserKnownEntity(const KnownEntity& entity) override;
  [[nodiscard]] bool QueryThreatRating(int threatId, ThreatRating& rating) override;
  [[nodiscard]] int RunScanner() override;
  std::string ScannerResults() override;
  [[nodiscard]] bool RunCleaner(const std::optional<std::string>& document) override;
  std::optional<std::string> CleanerResults() override;
};

}  // namespace scansvc
