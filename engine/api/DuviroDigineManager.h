// The engine context of one host thread: its scan options, statistics, error lists,
// engine utilities and scanners, and the scan run over the scanner slots in order.
// Used only by the thread that owns it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/EngineBackEnds.h"
#include "engine/cleaner/BootWhiteList.h"
#include "engine/threat/Scanner.h"
#include "engine/threat/adapters/UserKnownEntities.h"
#include "include/Qdte.h"

class CleanerStatsSummary;
class DetectedThreats;
class DuviroDigineManager;
class DuviroDigineResults;
class DuviroDigineUtils;
class ScanErrors;
class ScannerOptions;
class ScannerStatsSummary;
class ScanningUtils;
class SystemData;
class Trace;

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

  // The results document and the cleaner of a context, made when the context is made.
  using ResultsMaker = ResultsBackEnd* (*)(DuviroDigineManager& context);
  using CleanerMaker = CleanerBackEnd* (*)(DuviroDigineManager& context, ResultsBackEnd* results);
  ResultsMaker makeResults = nullptr;
  CleanerMaker makeCleaner = nullptr;
  // The process-wide threat category actions of the cleaner options.
  bool (*addThreatCategoryAction)(const char* category, std::int32_t action) = nullptr;
  bool (*clearThreatCategoryActions)() = nullptr;
  // The action set for a threat category; 0 when none is set.
  std::int32_t (*getThreatCategoryAction)(const char* category) = nullptr;
};
void SetEngineContextParts(const EngineContextParts& parts);
EngineContextParts GetEngineContextParts();

void SetBootWhiteListFileWriter(BootWhiteListFileWriter* writer);

// The registry trace a single-object scan looks at: the hive by name, the key, and the value
// (valueType -1: the key itself) with its data as the registry holds it.
struct ScannedRegistryTrace {
  const char* hive = nullptr;
  const char* key = nullptr;
  const char* valueName = nullptr;
  std::int32_t valueType = -1;
  const void* data = nullptr;
  std::uint32_t length = 0;
};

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

  // Cleaning, results and quarantine; their back-ends are installed in EngineContextParts.
  std::int32_t Clean(const char* document);
  bool InitializeClean(const char* document);
  bool UnquarantineThreat(const char* quarantineId, const char* restoreFolder);
  bool DeleteThreat(const char* quarantineId);
  bool PurgeQuarantine(std::int32_t ageInDays);
  // The results document, or null (logged; 16001 without results).
  const std::string* GetScannerCleanerResults(const char* logName);
  // The history document: built again with rebuild, else the one built last.
  const std::string* GetQuarantineHistory(const char* logName, bool rebuild);
  void DropQuarantineHistory() { history_.reset(); }
  bool GetQuarantineRecord(const char* quarantineId, std::string& out, const char* logName);
  // The id after previous; false at the end.
  bool QueryQuarantineID(std::string_view previous, std::string& next, const char* logName);
  // Checks, then a one-threat clean; newId receives the quarantine id.
  std::int32_t QuarantineObject(const QuarantineRequest& request, std::string& newId, const char* logName);
  bool AddThreatCategoryAction(const char* category, std::int32_t action);
  bool ClearThreatCategoryActions();

  // Single-object operations of active protection.
  bool ScanFileTrace(const char* path, QdfwCrcQueryCallback callback, bool quarantine, QdfwObjectScanResult* record);
  bool ScanBuffer(const void* data, std::uint32_t length, const char* name, bool quarantine,
                  QdfwBufferScanResult* record);
  // threatId, checked with the other inputs, receives the threat found (0 for none).
  bool ScanRegistryTrace(const ScannedRegistryTrace& scanned, std::int32_t* threatId);
  std::int32_t DetectThreatInBuffer(const void* data, std::uint32_t length, QDFW_BOOL* suspicious);
  // Whether a detection is to be reported; allowed tells a threat the user's settings allow.
  bool ShouldReportDetection(Trace& trace, bool* allowed);

  // Core requests; false (logged) while the engine utilities or the core are missing.
  bool IsValidLurcaPtrs();
  bool RegisterBootTimeScanner();
  bool UnRegisterBootTimeScanner();
  bool GetBootTimeRegistrationStatus(bool* registered);
  bool EncryptFile(const char* source, const char* destination);

  bool WriteBootWhiteList();
  // WriteBootWhiteList for a run that set up the next-boot cleaners: a failure is logged.
  bool KeepBootWhiteList(const char* logName);
  void RewriteNextBootWhiteList() override { WriteBootWhiteList(); }

  // An engine event of this thread: an error entry of the running scan or clean.
  void RecordEngineEvent(int action, const char* item, int code);

  bool IsScanning() const { return scanning_; }
  bool IsCleaning() const { return cleaning_; }

  ScannerOptions* GetScannerOptions() const { return scannerOptions_.get(); }
  ScanErrors* GetScanErrors() const { return scanErrors_.get(); }
  ScanErrors* GetCleanErrors() const { return cleanErrors_.get(); }
  ScannerStatsSummary* GetScannerStats() const { return scannerStats_.get(); }
  DetectedThreats* GetDetectedThreats() const { return detectedThreats_.get(); }
  CleanerStatsSummary* GetCleanerStats() const { return cleanerStats_.get(); }
  DuviroDigineUtils* GetUtils() const { return utils_.get(); }
  ResultsBackEnd* GetResults() const { return results_.get(); }
  // The context's results document writer and reader over its detected threats.
  DuviroDigineResults* GetDocuments() const { return documents_.get(); }
  Scanner* GetScanner(std::uint32_t type) const { return type < kScannerTypeCount ? scanners_[type] : nullptr; }

 private:
  bool RequireScannerOptions(const char* logName);
  // The results back-end when one is installed; true without one.
  bool MakeResults();
  bool RequireCleaner(const char* logName);
  void DeleteScanners();

  // The parts, each declared before what borrows it: they go in the reverse order, in
  // Dispose as in the destructor.
  std::unique_ptr<SystemData> systemData_;
  std::unique_ptr<CleanerStatsSummary> cleanerStats_;
  std::unique_ptr<ScannerStatsSummary> scannerStats_;
  std::unique_ptr<DuviroDigineUtils> utils_;
  ScanningUtils* scanningUtils_ = nullptr;
  // The maker and disposer of the scanning utilities made, kept with them.
  EngineContextParts::ScanningUtilsDisposer scanningUtilsDisposer_ = nullptr;
  std::unique_ptr<DetectedThreats> detectedThreats_;
  std::unique_ptr<DuviroDigineResults> documents_;
  std::array<Scanner*, kScannerTypeCount> scanners_{};
  std::unique_ptr<ScannerOptions> scannerOptions_;
  std::unique_ptr<ScanErrors> scanErrors_;
  std::unique_ptr<ScanErrors> cleanErrors_;
  std::unique_ptr<std::string> history_;
  std::unique_ptr<ResultsBackEnd> results_;
  std::unique_ptr<CleanerBackEnd> cleaner_;
  bool scanning_ = false;
  bool cleaning_ = false;
};
