// The engine context of one host thread: its scan options, statistics, error lists,
// engine utilities and scanners, and the scan run over the scanner slots in order.
// Used only by the thread that owns it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/Qdte.h"
#include "engine/scanners/Scanner.h"
#include "engine/scanners/UserKnownEntities.h"

class CleanerStatsSummary;
class DetectedThreats;
class DuviroDigineResults;
class DuviroDigineUtils;
class ScanErrors;
class ScannerOptions;
class ScannerStatsSummary;
class ScanningUtils;
class SystemData;

// What the context needs of subsystems built elsewhere, installed process-wide by whoever
// provides them. An empty slot means that part is not available in this build.
struct EngineContextParts {
  // Makes the scanner of one type; null when it cannot be made.
  using ScannerMaker = Scanner* (*)(std::uint32_t type);
  // The scanning utilities of a context, bound to its engine utilities and options.
  using ScanningUtilsMaker = ScanningUtils* (*)(DuviroDigineUtils* utils, ScannerOptions* options);
  using ScanningUtilsDisposer = void (*)(ScanningUtils* utils);

  ScannerMaker makeScanner = nullptr;
  ScanningUtilsMaker makeScanningUtils = nullptr;
  ScanningUtilsDisposer disposeScanningUtils = nullptr;
};
void SetEngineContextParts(const EngineContextParts& parts);
EngineContextParts GetEngineContextParts();

// The writer of the next-boot white list file. It receives copies, never the live lists,
// so the engine critical section is not held while the file is written.
class BootWhiteListFileWriter {
 public:
  virtual ~BootWhiteListFileWriter() = default;
  virtual bool Write(const std::vector<UserKnownMatch>& entities, const std::vector<std::int32_t>& ignoredIds) = 0;
};
void SetBootWhiteListFileWriter(BootWhiteListFileWriter* writer);

class DuviroDigineManager : public NextBootWhiteListWriter {
 public:
  DuviroDigineManager();
  ~DuviroDigineManager() override;
  DuviroDigineManager(const DuviroDigineManager&) = delete;
  DuviroDigineManager& operator=(const DuviroDigineManager&) = delete;

  bool InitializeDuviroDigine();
  bool Dispose();
  bool CheckDuviroDigineInitialized();

  bool ResetScanner(bool resetOptions);
  bool InitializeScan();
  bool InitScanningUtils();
  bool CreateScanners();
  bool AddScanner(std::uint32_t type, const std::string& scanGuid);
  std::int32_t Scan();

  bool SetScanOption(QdfwScanOption option, bool value);
  bool GetScanOption(QdfwScanOption option, bool* value);
  bool AddPathToScan(const char* path);
  bool ClearPathsToScan();
  bool SetScanDescription(const char* text);
  bool AddIgnoredThreat(std::int32_t threatId);
  bool ClearIgnoredThreats();
  bool SetLowRiskThreatDetection(bool enable);
  bool GetLowRiskThreatDetection(bool* enabled);

  // The setters' check: the scanner options must exist (16001 otherwise).
  bool SetScanStateProgressCallback();
  bool SetScanProgressDetailCallback();
  bool SetCleanerProgressCallback();
  bool SetQuarantineActionCallback();

  bool WriteBootWhiteList();
  void RewriteNextBootWhiteList() override { WriteBootWhiteList(); }

  // An engine event of this thread: an error entry of the running scan or clean.
  void RecordEngineEvent(int action, const char* item, int code);

  bool IsScanning() const { return scanning_; }
  bool IsCleaning() const { return cleaning_; }

  ScannerOptions* GetScannerOptions() const { return scannerOptions_; }
  ScanErrors* GetScanErrors() const { return scanErrors_; }
  ScanErrors* GetCleanErrors() const { return cleanErrors_; }
  ScannerStatsSummary* GetScannerStats() const { return scannerStats_; }
  DetectedThreats* GetDetectedThreats() const { return detectedThreats_; }
  DuviroDigineResults* GetResults() const { return results_; }
  Scanner* GetScanner(std::uint32_t type) const { return type < kScannerTypeCount ? scanners_[type] : nullptr; }
  // For the clean run, until the cleaner exists.
  void SetCleaningForTesting(bool cleaning) { cleaning_ = cleaning; }

 private:
  bool RequireScannerOptions(const char* logName);
  void DeleteScanners();

  ScanningUtils* scanningUtils_ = nullptr;
  DuviroDigineUtils* utils_ = nullptr;
  CleanerStatsSummary* cleanerStats_ = nullptr;
  ScannerStatsSummary* scannerStats_ = nullptr;
  SystemData* systemData_ = nullptr;
  ScannerOptions* scannerOptions_ = nullptr;
  ScanErrors* scanErrors_ = nullptr;
  ScanErrors* cleanErrors_ = nullptr;
  DetectedThreats* detectedThreats_ = nullptr;
  DuviroDigineResults* results_ = nullptr;
  std::array<Scanner*, kScannerTypeCount> scanners_{};
  bool scanning_ = false;
  bool cleaning_ = false;
  // The maker and disposer of the scanning utilities made, kept with them.
  EngineContextParts::ScanningUtilsDisposer scanningUtilsDisposer_ = nullptr;
};
